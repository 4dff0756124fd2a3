// The simulated probe with its records off, for the benchmark's server: an
// adapter library that forwards the entry points to qlx770_io and, before
// the first open, tells it to keep no record of calls and messages (as the
// in-process benchmarks do). With records on, every 60 KiB message would be
// copied and kept, and the benchmark would time the probe's bookkeeping.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "qlx770_sim.h"

#define QUIET_API extern "C" __attribute__((visibility("default")))

namespace {

void* probe() {
    static void* module = [] {
        Dl_info info;
        std::string directory = ".";
        if (dladdr(reinterpret_cast<void*>(&probe), &info) && info.dli_fname) {
            directory = info.dli_fname;
            directory = directory.substr(0, directory.rfind('/'));
        }
        void* m = dlopen((directory + "/qlx770_io.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m) {
            if (auto quiet = reinterpret_cast<void (*)(int32_t)>(dlsym(m, "qsim_set_recording")))
                quiet(0);
        }
        return m;
    }();
    return module;
}

template <class F>
F entry(const char* name) {
    void* m = probe();
    return m ? reinterpret_cast<F>(dlsym(m, name)) : nullptr;
}

}  // namespace

#define FORWARD(result, name, params, args, missing)           \
    QUIET_API result name params {                             \
        static auto forward = entry<result(*) params>(#name);   \
        return forward ? forward args : missing;               \
    }

FORWARD(const char*, BRQ_Get_Version, (void), (), "quiet probe")
FORWARD(int32_t, BRQ_Get_Status, (void), (), -1)
FORWARD(int32_t, BRQ_IO_Create, (uint32_t a, uint32_t b, uint32_t* h), (a, b, h), -1)
FORWARD(int32_t, BRQ_IO_Open, (const char* l, const char* n, uint32_t* h), (l, n, h), -1)
FORWARD(int32_t, BRQ_IO_Close, (uint32_t h), (h), -1)
FORWARD(int32_t, BRQ_IO_Send_V2,
        (uint32_t h, uint32_t p, uint32_t t, const void* b, uint32_t n, uint32_t* s),
        (h, p, t, b, n, s), -1)
FORWARD(int32_t, BRQ_IO_Receive,
        (uint32_t h, uint32_t* s, uint32_t* t, void* b, uint32_t c, uint32_t* n, int32_t ms),
        (h, s, t, b, c, n, ms), -1)
FORWARD(int32_t, BRQ_IO_Local_Id, (uint32_t h, uint32_t* id), (h, id), -1)
FORWARD(int32_t, BRQ_IO_Get_State, (uint32_t h, void** block), (h, block), -1)
FORWARD(const char*, BRQ_Get_Error, (void), (), "the simulated probe could not be loaded")
FORWARD(int32_t, BRQ_IO_Get_Feature_Array, (uint32_t h, void* b, uint32_t c, uint32_t* n),
        (h, b, c, n), -1)
FORWARD(int32_t, BRQ_IO_Load_Application, (uint32_t h, const char* p, uint32_t w), (h, p, w), -1)
FORWARD(int32_t, BRQ_IO_Get_Firmware_Version, (uint32_t h, char* t), (h, t), -1)
