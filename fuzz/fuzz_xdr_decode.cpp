// Arbitrary bytes through every composite XDR routine, decoded into an
// empty object and freed again, in both byte orders (xdr_fuzz_shapes.h).
#include <cstddef>
#include <cstdint>

#include "xdr_fuzz_shapes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xdr_fuzz::run_input(data, size);
    return 0;
}
