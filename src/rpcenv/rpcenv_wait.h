// The waits for replies in progress: how deeply they nest, and which
// handles they use.
#ifndef QLX_RPCENV_WAIT_H
#define QLX_RPCENV_WAIT_H

#include <cstdint>

#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

// Marks one wait (RPCENV_GetMsg) on handle for as long as it lives. Inline:
// every round trip makes one.
class RpcenvWaitScope {
public:
    explicit RpcenvWaitScope(RpcenvHandle* handle) : handle_(handle) {
        ++rpcenv_wait_depth;
        ++handle_->waits;
    }
    ~RpcenvWaitScope() {
        --rpcenv_wait_depth;
        if (--handle_->waits == 0 && handle_->close_pending) rpcenv_close_handle(handle_);
    }
    RpcenvWaitScope(const RpcenvWaitScope&) = delete;
    RpcenvWaitScope& operator=(const RpcenvWaitScope&) = delete;

private:
    RpcenvHandle* handle_;
};

}  // namespace QZ_VRN

#endif
