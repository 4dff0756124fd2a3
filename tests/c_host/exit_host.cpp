// A host that talks to the probe while the process ends: from an exit
// handler registered before its first connect, or from the destructor of an
// object at namespace scope. Either way the simulated probe and the library
// were loaded after the handler was set up, so their own exit-time clean-up
// would run first if they had any: a disconnect, a call, a channel reset and
// a fresh connect there must all still work.
// Run as "exit_host atexit" or "exit_host global"; it prints "exit_host: ok"
// when every step did what it should.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qlx4xx_varp.h"

namespace {

EmuConnection session = {0xFFFF, 0, 0, nullptr};
int failures = 0;

void check(bool condition, const char* what) {
    if (condition) return;
    std::printf("exit_host: failed: %s\n", what);
    ++failures;
}

void talk_to_the_probe_at_exit() {
    EmuConnection echo = EMU_load_interface("echo", &session, 0);
    check(echo.id != 0xFFFF, "echo looked up");
    uint32_t sent = 0x00C0FFEE;
    uint32_t echoed = 0;
    check(clnt_call(&echo, 0, xdr_u_int, &sent, xdr_u_int, &echoed, 25) == 0, "call made");
    check(echoed == sent, "value echoed");
    vexa_reset(session.handle, 5);
    check(EMU_disconnect(&session) == 3, "disconnected");
    EmuConnection again = EMU_connect(2);
    check(again.id == 0, "connected again");
    check(EMU_disconnect(&again) == 3, "disconnected again");
    std::printf(failures == 0 ? "exit_host: ok\n" : "exit_host: FAILED\n");
    std::fflush(stdout);
}

// At namespace scope: made before main, so destroyed after everything
// loaded during main has had its exit-time clean-up.
struct Session {
    bool armed = false;
    ~Session() {
        if (armed) talk_to_the_probe_at_exit();
    }
} global_session;

}  // namespace

int main(int argc, char** argv) {
    const bool from_atexit = argc > 1 && std::strcmp(argv[1], "atexit") == 0;
    if (from_atexit) std::atexit(talk_to_the_probe_at_exit);
    else global_session.armed = true;
    session = EMU_connect(1);
    if (session.id != 0) {
        std::printf("exit_host: failed: connect\n");
        return 1;
    }
    return 0;
}
