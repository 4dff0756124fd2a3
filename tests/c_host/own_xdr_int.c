/*
 * The host's own routine named xdr_int, in a file of its own that does not
 * see the public header (which declares the library's). It decodes every
 * word as 77 and counts its calls, so a test sees which routine ran.
 */
#include <stdint.h>

int own_xdr_int_calls = 0;

int32_t xdr_int(void* xdrs, void* object) {
    (void)xdrs;
    *(int32_t*)object = 77;
    ++own_xdr_int_calls;
    return 1;
}

/* Its address as the rest of the program takes it. */
void* own_xdr_int(void) { return (void*)xdr_int; }
