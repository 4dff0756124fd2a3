// A transport file, checked against the library's own layer map, that asks
// the connect layer for the module directory: the check must refuse it.
#include "api/module_directory.h"
#include "rpcenv/rpcenv.h"
