// The library's one-time initialisation, run by the first service opening.
#include "adapter/brq_logger.h"
#include "rpc/svc_internal.h"
#include "rpcenv/rpcenv_open.h"

namespace QZ_VRN {

namespace {
bool varp_initialized = false;
}

int32_t VARP_Initialize() {
    if (varp_initialized) return 1;
    varp_initialized = true;
    BRQ::GetLogger(nullptr)->Trace("VARP_Initialize() called\n");
    // Empties the registry and switches XDR to network order; the built-in
    // connection service then takes object id 0, and the transport gets
    // its dispatcher.
    svc_initialize();
    return 1;
}

}  // namespace QZ_VRN
