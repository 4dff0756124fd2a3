// The uses of handles in progress, and the waits for replies: how deeply
// they nest, and which handles they use.
#ifndef QLX_RPCENV_WAIT_H
#define QLX_RPCENV_WAIT_H

#include <cstdint>

#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

// Gives a served call its record back as it was before the call waited.
void rpcenv_restore_served_record(const EmuConnection& record);

// Holds a handle open for as long as it lives: a disconnect meanwhile is
// put off until the outermost hold ends, which then closes the handle.
// A handle that is not live is not held (the operation itself refuses it).
// Inline: every call and send makes one.
class RpcenvUseScope {
public:
    explicit RpcenvUseScope(RpcenvHandle* handle)
        : handle_(rpcenv_handle_is_live(handle) ? handle : nullptr) {
        if (handle_) ++handle_->uses;
    }
    ~RpcenvUseScope() {
        if (handle_ && --handle_->uses == 0 && handle_->close_pending) rpcenv_close_handle(handle_);
    }
    // True when a disconnect was asked for while the handle was held.
    bool close_requested() const { return handle_ && handle_->close_pending; }
    RpcenvUseScope(const RpcenvUseScope&) = delete;
    RpcenvUseScope& operator=(const RpcenvUseScope&) = delete;

private:
    RpcenvHandle* handle_;
};

// Marks an XDR routine of a call (its arguments or its results) as running
// for as long as it lives.
class RpcenvXdrScope {
public:
    RpcenvXdrScope() { ++transport_state.xdr_depth; }
    ~RpcenvXdrScope() { --transport_state.xdr_depth; }
    RpcenvXdrScope(const RpcenvXdrScope&) = delete;
    RpcenvXdrScope& operator=(const RpcenvXdrScope&) = delete;
};

// Marks one wait (RPCENV_GetMsg) on handle for as long as it lives. Inline:
// every round trip makes one. A wait inside a served call gives the served
// call its record back as it ends: the handler's record
// (transport_state.dispatch_connection) follows the messages of the nested wait meanwhile,
// and a handler that calls its caller back after calling out must still
// reach its own caller's probe.
class RpcenvWaitScope {
public:
    explicit RpcenvWaitScope(RpcenvHandle* handle)
        : use_(handle), nested_(transport_state.wait_depth > 0) {
        if (nested_) served_record_ = transport_state.dispatch_connection;
        ++transport_state.wait_depth;
    }
    ~RpcenvWaitScope() {
        --transport_state.wait_depth;
        if (nested_) rpcenv_restore_served_record(served_record_);
    }
    RpcenvWaitScope(const RpcenvWaitScope&) = delete;
    RpcenvWaitScope& operator=(const RpcenvWaitScope&) = delete;

private:
    RpcenvUseScope use_;
    bool nested_;
    EmuConnection served_record_;  // kept for nested waits only
};

}  // namespace QZ_VRN

#endif
