// A call served during a wait may call out and wait again, on the same
// thread and stack. A probe that answers every wait with another call would
// nest without end and overflow the stack; the depth is bounded instead, so
// such a call fails at once and the probe gets an error reply.
#include "rpcenv/rpcenv_wait.h"

#include <string>

#include "rpcenv/rpcenv_exception.h"

namespace QZ_VRN {

// One counter for the whole process (transport_state.wait_depth).
// RpcenvWaitScope, inline in the header since every round trip makes one,
// raises and lowers it around each wait; a wait that fails by an exception
// lowers it too, as the scope unwinds.

// Asked before anything is sent: a call refused here leaves no message
// behind whose reply an outer wait would take for its own. The bound is
// on the waits in progress, whatever handles they use, since it is the
// stack that runs out: each level holds a wait's frame and the served
// call's argument area, and RPCENV_MAX_WAIT_DEPTH levels fit the smallest
// stack a Windows thread gets. The refusal is reported like every other
// failure of the message environment, through its guard, and answers 0;
// the caller fails the call with a send failure (status 7), as nothing
// went out.
int32_t RPCENV_Wait_Checked() {
    return rpcenv_guard<int32_t>(0, []() -> int32_t {
        if (transport_state.wait_depth >= RPCENV_MAX_WAIT_DEPTH)
            RPCENV_RAISE(E_RPCENV_FAIL,
                         "64 waits for replies are nested already; the call is refused, "
                         "nothing sent");
        return 1;
    });
}

// An XDR routine that calls out (a lazy interface lookup, say) would have
// the nested call build its message over the one being encoded in the
// shared send buffer, or receive over the reply being decoded: the nested
// call is refused before anything is built or sent.

int32_t RPCENV_Xdr_Checked(const char* what) {
    return rpcenv_guard<int32_t>(0, [what]() -> int32_t {
        if (transport_state.xdr_depth > 0) {
            std::string text = what;
            text += " made while another call's arguments or results are encoded or decoded; "
                    "refused, nothing sent";
            RPCENV_RAISE(E_RPCENV_FAIL, text.c_str());
        }
        return 1;
    });
}

void rpcenv_restore_served_record(const EmuConnection& record) {
    EmuConnection& dispatched = transport_state.dispatch_connection;
    dispatched = record;
    // The served call's handle is held open by the wait around it; should it
    // be gone all the same, the record must not name it.
    if (dispatched.handle && !rpcenv_handle_is_live(dispatched.handle)) dispatched.handle = nullptr;
}

}  // namespace QZ_VRN
