// The objects the XDR decode fuzzer builds from arbitrary bytes: one shape
// per composite routine (and a few compositions of them), each decoded into
// an empty object, then freed by the same routine. Shared by the fuzz
// target, the seed generator and the regression tests that replay inputs.
#ifndef QLX_FUZZ_XDR_FUZZ_SHAPES_H
#define QLX_FUZZ_XDR_FUZZ_SHAPES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xdr_fuzz {

uint32_t shape_count();
const char* shape_name(uint32_t shape);

// One fuzz input: byte 0 chooses the byte order (bit 0: 1 = least
// significant byte first) and the shape (the other bits, modulo the count);
// the rest is the stream, handed over as a heap block of exactly its size
// so that a read past the end is seen by AddressSanitizer. Decodes into an
// empty object, frees it and traps when the free pass leaves a pointer set.
// Answers the decode's result.
int run_input(const uint8_t* data, size_t size);

// A well-formed stream for the shape (an example object encoded in the
// given byte order), prefixed with the selector byte: a seed input.
std::vector<uint8_t> example_input(uint32_t shape, bool little_endian);

}  // namespace xdr_fuzz

#endif
