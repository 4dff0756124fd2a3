/*
 * A host program as a user of the library writes it: public header only,
 * linked the way its build found the library (CMake package, pkg-config or
 * the source tree as a subproject). Connects to the simulated probe, makes
 * one call, disconnects; prints "consumer: ok" when each step answered right.
 */
#include <stdio.h>

#include "qlx4xx_varp.h"

int main(void) {
    EmuConnection probe;
    EmuConnection echo;
    uint32_t value = 5;
    uint32_t answer = 0;
    uint32_t status;
    int32_t code = EMU_connect_named_ex("\\\\.\\QLX7703", "qlx770.out", &probe);
    if (code != 0) {
        printf("consumer: connect failed with %d\n", (int)code);
        return 1;
    }
    echo = EMU_load_interface("echo", &probe, 0);
    status = clnt_call(&echo, 0, xdr_u_int, &value, xdr_u_int, &answer, 25);
    if (status != RPC_OK) clnt_perror(&echo, "consumer: echo");
    if (EMU_disconnect(&probe) != 3) {
        printf("consumer: disconnect did not close the service\n");
        return 1;
    }
    printf("consumer: %s v%s, echo of 5 gave %u\n", status == RPC_OK && answer == 5 ? "ok" : "FAILED",
           QLX4XX_VARP_VERSION_STRING, (unsigned)answer);
    return status == RPC_OK && answer == 5 ? 0 : 1;
}
