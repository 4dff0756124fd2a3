// The firmware image: a small text file that says what the simulated probe
// runs after BRQ_IO_Load_Application. Format in docs/simulator.md.
#ifndef QSIM_IMAGE_H
#define QSIM_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "qlx770_sim.h"

namespace qsim {

enum class ObjectKind { connection, scan, echo, arith, caller, memory, core };

// Region permissions, as the memory object answers them (and as a module
// loader takes them): the emulated core's rights, and where modules go.
const uint32_t REGION_READ = 1;
const uint32_t REGION_WRITE = 2;
const uint32_t REGION_EXECUTE = 4;
const uint32_t REGION_MODULES = 8;  // offered to modules (`modules` on the region line)

// One address range of target memory. Ranges of one image never overlap.
struct MemoryRegion {
    uint32_t base;
    uint32_t size;
    uint32_t permissions;  // REGION_* bits
};

struct ObjectDef {
    uint16_t id;
    std::string name;
    ObjectKind kind;
    uint32_t tag;
};

struct Image {
    std::string version = "QLX770 firmware 1.0.0.6";
    std::vector<uint32_t> features = {0x00000770u, 0x00000001u};
    bool has_local_id = false;  // absent: QSIM_LOCAL_ID_BASE + ordinal
    uint32_t local_id = 0;
    int32_t state = QSIM_STATE_RUNNING;
    bool loader_block = true;
    uint32_t loader_magic = QSIM_LOADER_BLOCK_MAGIC;
    uint16_t probe_port = QSIM_DEFAULT_PROBE_PORT;
    uint16_t register_value = 0;
    uint32_t idcode = 0x1077002Fu;
    // The target memory: the `memory` line (read, write, execute) and the
    // `region` lines, lowest address first.
    std::vector<MemoryRegion> regions = {{0, 65536, REGION_READ | REGION_WRITE | REGION_EXECUTE}};
    // The processor the core object emulates (`core` line) and the top of
    // its stack (0: the end of the last writable region).
    std::string core_cpu = "cortex-m3";
    uint32_t stack_top = 0;
    bool flow_on = true;
    std::vector<ObjectDef> objects;  // object 0 included
    std::vector<qsim_fault> faults;  // their `connection` is filled in at load
};

// The probe's state before any image is loaded, and what an image that
// names no objects of its own gets.
Image default_image();

// The longest version text an image may give: the host reads it into a
// 128-byte buffer of unstated size.
const size_t MAX_VERSION_TEXT = 127;
const size_t MAX_FEATURE_WORDS = 10;
const uint32_t MAX_MEMORY_SIZE = 1u << 20;
// All regions of an image together: every connection holds them in full.
const uint32_t MAX_REGIONS = 8;
const uint32_t MAX_TOTAL_MEMORY = 4u << 20;
// The emulated core maps memory in pages of this size.
const uint32_t CORE_PAGE_SIZE = 4096;

// Reads and checks the image at path. false with a text naming the file (and
// the line, for a malformed one) in `error`.
bool load_image(const char* path, Image& image, std::string& error);

// The entry point called `name` ("BRQ_IO_Send", "loader_write", ...), or -1.
int32_t entry_by_name(const std::string& name);
const char* entry_name(int32_t entry);

}  // namespace qsim

#endif
