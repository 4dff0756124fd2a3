/*
 * A tracing shim, preloaded ahead of the library: its xdr_int counts each
 * call and hands it on to the next definition of the name, the library's.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>

typedef int32_t (*xdr_int_routine)(void*, void*);

__attribute__((visibility("default"))) int shim_xdr_int_calls = 0;

__attribute__((visibility("default"))) int32_t xdr_int(void* xdrs, void* object) {
    static xdr_int_routine next = 0;
    if (!next) next = (xdr_int_routine)dlsym(RTLD_NEXT, "xdr_int");
    ++shim_xdr_int_calls;
    return next ? next(xdrs, object) : 0;
}
