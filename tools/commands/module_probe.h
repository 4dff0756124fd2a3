// What the module command asks of the probe, through the library's
// clnt_call: its memory regions (the memory object), writes into target
// memory (object 0, method 4) and calls on its core (the core object).
#ifndef QLX_CONSOLE_MODULE_PROBE_H
#define QLX_CONSOLE_MODULE_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include "qlx4xx_varp.h"
#include "qlx_modload.h"

namespace qlx_console {

struct ProbeRegion {
    qlx_modload_region region;
    bool for_modules;  // the probe offers it to modules
};

// The regions the probe's memory object tells. False with the reason when
// the probe has no memory object or the call fails.
bool probe_regions(EmuConnection& connection, std::vector<ProbeRegion>& regions, std::string& error);

// The writer the loader is given: every block through object 0 method 4,
// in pieces that fit a message. Counts what it wrote.
struct TargetWriter {
    EmuConnection* connection = nullptr;  // object 0 of the session
    uint32_t blocks = 0;
    uint64_t bytes = 0;
    uint32_t failed_status = 0;  // the RPC status of a failed write, 0 when none failed
};
int32_t QLX_MODLOAD_CALL write_target(void* context, uint32_t address, const uint8_t* bytes,
                                      uint32_t length);

// The probe's core.
struct CoreInfo {
    bool present = false;  // the probe has a core object
    bool emulated = false; // and the simulated probe was built with an emulator
    std::string cpu;
};
bool probe_core(EmuConnection& connection, EmuConnection& core, CoreInfo& info, std::string& error);

struct CoreCallResult {
    uint32_t status = 0;   // of the RPC call
    uint32_t outcome = 0;  // QSIM_CORE_*
    uint32_t value = 0;
    uint32_t pc = 0;
};
CoreCallResult call_on_core(EmuConnection& core, uint32_t address, const std::vector<uint32_t>& words,
                            uint32_t step_limit);
// "returned 42 (0x0000002a)", "memory fault at 0x40000000 (pc 0x20000004)", ...
std::string describe_core_outcome(const CoreCallResult& result, uint32_t step_limit);

// "rwx", "r-x".
std::string permission_letters(uint32_t permissions);

}  // namespace qlx_console

#endif
