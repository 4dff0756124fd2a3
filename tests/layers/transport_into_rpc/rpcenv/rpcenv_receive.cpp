// A transport file, checked against the library's own layer map, that calls
// the dispatcher by name instead of through the function the RPC layer
// installs: the check must refuse the include.
#include "rpc/svc_internal.h"
#include "rpcenv/rpcenv.h"
