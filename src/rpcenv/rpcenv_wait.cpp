// A call served during a wait may call out and wait again, on the same
// thread and stack. A probe that answers every wait with another call would
// nest without end and overflow the stack; the depth is bounded instead, so
// such a call fails at once and the probe gets an error reply.
#include "rpcenv/rpcenv_wait.h"

#include "rpcenv/rpcenv_exception.h"

namespace QZ_VRN {

namespace {

uint32_t wait_depth = 0;

}  // namespace

RpcenvWaitScope::RpcenvWaitScope(RpcenvHandle* handle)
    : handle_(handle), nested_(wait_depth > 0), served_record_(dispatch_connection) {
    ++wait_depth;
    ++handle_->waits;
}

RpcenvWaitScope::~RpcenvWaitScope() {
    --wait_depth;
    if (--handle_->waits == 0 && handle_->close_pending) rpcenv_close_handle(handle_);
    if (!nested_) return;
    dispatch_connection = served_record_;
    // The served call's handle is held open by the wait around it; should it
    // be gone all the same, the record must not name it.
    if (dispatch_connection.handle && !rpcenv_handle_is_live(dispatch_connection.handle))
        dispatch_connection.handle = nullptr;
}

uint32_t RPCENV_Wait_Depth() { return wait_depth; }

int32_t RPCENV_Wait_Allowed() {
    return rpcenv_guard<int32_t>(0, []() -> int32_t {
        if (wait_depth >= RPCENV_MAX_WAIT_DEPTH)
            RPCENV_RAISE(E_RPCENV_FAIL,
                         "64 waits for replies are nested already; the call is refused, "
                         "nothing sent");
        return 1;
    });
}

}  // namespace QZ_VRN
