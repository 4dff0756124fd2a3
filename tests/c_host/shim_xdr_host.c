/*
 * A host run with a tracing shim of xdr_int preloaded: the xdr_int it takes
 * from the public header is the shim's routine, which the library must call
 * as the host's routine rather than skip for its own. Prints
 * "shim_xdr_host: ok" when the shim saw every element.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

#include "qlx4xx_varp.h"

int main(void) {
    int* shim_calls = (int*)dlsym(RTLD_DEFAULT, "shim_xdr_int_calls");
    uint8_t wire[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    int32_t values[2] = {0, 0};
    uint32_t expected[2] = {0, 0};
    XdrStream xdrs;
    int failures = 0;

    if (!shim_calls) {
        printf("shim_xdr_host: FAILED (the shim is not preloaded)\n");
        return 1;
    }
    xdrmem_create(&xdrs, wire, sizeof wire, XDR_OP_DECODE);
    if (!xdr_u_int(&xdrs, &expected[0]) || !xdr_u_int(&xdrs, &expected[1])) ++failures;

    xdrmem_create(&xdrs, wire, sizeof wire, XDR_OP_DECODE);
    if (!xdr_vector(&xdrs, (char*)values, 2, sizeof values[0], (XdrProc)xdr_int)) ++failures;
    if (*shim_calls != 2) ++failures;
    if ((uint32_t)values[0] != expected[0] || (uint32_t)values[1] != expected[1]) ++failures;

    printf(failures ? "shim_xdr_host: FAILED (%d calls of the shim)\n"
                    : "shim_xdr_host: ok (%d calls of the shim)\n",
           *shim_calls);
    return failures ? 1 : 0;
}
