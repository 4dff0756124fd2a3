// The waits for replies in progress: how deeply they nest, and which
// handles they use.
#ifndef QLX_RPCENV_WAIT_H
#define QLX_RPCENV_WAIT_H

#include <cstdint>

#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

// Marks one wait (RPCENV_GetMsg) on handle for as long as it lives.
class RpcenvWaitScope {
public:
    explicit RpcenvWaitScope(RpcenvHandle* handle);
    ~RpcenvWaitScope();
    RpcenvWaitScope(const RpcenvWaitScope&) = delete;
    RpcenvWaitScope& operator=(const RpcenvWaitScope&) = delete;

private:
    RpcenvHandle* handle_;
};

}  // namespace QZ_VRN

#endif
