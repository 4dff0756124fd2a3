// The waits for replies in progress: how deeply they nest, and which
// handles they use.
#ifndef QLX_RPCENV_WAIT_H
#define QLX_RPCENV_WAIT_H

#include <cstdint>

#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

// Marks one wait (RPCENV_GetMsg) on handle for as long as it lives. A wait
// inside a served call gives the served call its record back as it was when
// it ends: the handler's record (dispatch_connection) follows the messages
// of the nested wait meanwhile, and a handler that calls its caller back
// after calling out must still reach its own caller's probe.
class RpcenvWaitScope {
public:
    explicit RpcenvWaitScope(RpcenvHandle* handle);
    ~RpcenvWaitScope();
    RpcenvWaitScope(const RpcenvWaitScope&) = delete;
    RpcenvWaitScope& operator=(const RpcenvWaitScope&) = delete;

private:
    RpcenvHandle* handle_;
    bool nested_;
    EmuConnection served_record_;
};

}  // namespace QZ_VRN

#endif
