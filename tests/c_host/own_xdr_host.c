/*
 * A host that defines its own xdr_int and hands it to the library as an
 * element routine and to call_indirect_xdr_func: the library must call it,
 * not its own routine of the same name. Prints "own_xdr_host: ok" when it
 * did.
 */
#include <stdio.h>

#include "qlx4xx_varp.h"

extern int own_xdr_int_calls;
void* own_xdr_int(void);

int main(void) {
    XdrProc routine = (XdrProc)own_xdr_int();
    uint8_t wire[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    int32_t values[2] = {0, 0};
    XdrStream xdrs;
    int failures = 0;

    xdrmem_create(&xdrs, wire, sizeof wire, XDR_OP_DECODE);
    if (!xdr_vector(&xdrs, (char*)values, 2, sizeof values[0], routine)) ++failures;
    if (own_xdr_int_calls != 2 || values[0] != 77 || values[1] != 77) ++failures;

    values[0] = 0;
    xdrmem_create(&xdrs, wire, sizeof wire, XDR_OP_DECODE);
    if (!call_indirect_xdr_func(routine, &xdrs, &values[0])) ++failures;
    if (own_xdr_int_calls != 3 || values[0] != 77) ++failures;

    printf(failures ? "own_xdr_host: FAILED (%d calls of the host's routine)\n"
                    : "own_xdr_host: ok (%d calls of the host's routine)\n",
           own_xdr_int_calls);
    return failures ? 1 : 0;
}
