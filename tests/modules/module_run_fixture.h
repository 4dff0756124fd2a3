// A session with a simulated probe that has a core: the loader's target over
// the region the probe offers modules (filled with 0xEE first, so that bss
// zeros must come from the loader), the base image written, and calls of a
// loaded function on the core. The ARM and RISC-V module runs share it.
#ifndef QLX_TESTS_MODULE_RUN_FIXTURE_H
#define QLX_TESTS_MODULE_RUN_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "qlx_modload.h"
#include "sim_fixture.h"

namespace module_run {

// A file's bytes; a missing file fails the test and gives none.
Bytes read_file(const std::string& path);
// The big-endian XDR word at `at`.
uint32_t word_at(const Bytes& bytes, size_t at);

struct TargetDeleter {
    void operator()(qlx_modload_target* t) const { qlx_modload_destroy(t); }
};

class ModuleRunFixture : public SimTest {
protected:
    // Connects to the image, makes a target of that machine over the probe's
    // module region and writes the base image into the probe.
    void open(const char* image, uint16_t machine, const Bytes& base_image);
    void load_bytes(const char* name, const Bytes& object);
    uint32_t address_of(const char* symbol);
    // Calls the function on the core: its result register, after checking
    // that it returned.
    uint32_t run(const char* symbol, const std::vector<uint32_t>& words);
    uint16_t next() { return sequence_++; }

    // The loader's writer: object 0 method 4 (bytes, address), no reply.
    static int32_t QLX_MODLOAD_CALL write_block(void* context, uint32_t address, const uint8_t* bytes,
                                                uint32_t length);

    uint32_t h_ = 0;
    uint16_t sequence_ = 1;
    uint64_t written_ = 0;
    std::vector<qlx_modload_region> regions_;
    std::unique_ptr<qlx_modload_target, TargetDeleter> target_;
};

}  // namespace module_run

#endif
