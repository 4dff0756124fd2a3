// The waits for replies in progress: how deeply they nest, and which
// handles they use.
#ifndef QLX_RPCENV_WAIT_H
#define QLX_RPCENV_WAIT_H

#include <cstdint>

#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

// Gives a served call its record back as it was before the call waited.
void rpcenv_restore_served_record(const EmuConnection& record);

// Marks one wait (RPCENV_GetMsg) on handle for as long as it lives. Inline:
// every round trip makes one. A wait inside a served call gives the served
// call its record back as it ends: the handler's record
// (dispatch_connection) follows the messages of the nested wait meanwhile,
// and a handler that calls its caller back after calling out must still
// reach its own caller's probe.
class RpcenvWaitScope {
public:
    explicit RpcenvWaitScope(RpcenvHandle* handle)
        : handle_(handle), nested_(rpcenv_wait_depth > 0) {
        if (nested_) served_record_ = dispatch_connection;
        ++rpcenv_wait_depth;
        ++handle_->waits;
    }
    ~RpcenvWaitScope() {
        --rpcenv_wait_depth;
        if (--handle_->waits == 0 && handle_->close_pending) rpcenv_close_handle(handle_);
        if (nested_) rpcenv_restore_served_record(served_record_);
    }
    RpcenvWaitScope(const RpcenvWaitScope&) = delete;
    RpcenvWaitScope& operator=(const RpcenvWaitScope&) = delete;

private:
    RpcenvHandle* handle_;
    bool nested_;
    EmuConnection served_record_;  // kept for nested waits only
};

}  // namespace QZ_VRN

#endif
