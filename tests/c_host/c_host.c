/*
 * A host program in plain C, built against nothing but the public header and
 * the library (its import library on Windows): connect to the simulated
 * probe, look up an interface, call it, send on the data channel, disconnect.
 * Exit status 0 when every step did what it should.
 */
#include <stdio.h>
#include <string.h>

#include "qlx4xx_varp.h"

static int failures = 0;

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            printf("c_host: failed: %s (line %d)\n", #condition, __LINE__); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

typedef struct Operands {
    uint32_t a;
    uint32_t b;
} Operands;

static int32_t QLX_CALL encode_operands(XdrStream* xdrs, void* object) {
    Operands* operands = (Operands*)object;
    return xdr_u_int(xdrs, &operands->a) && xdr_u_int(xdrs, &operands->b);
}

int main(void) {
    EmuConnection connection = EMU_connect(3);
    EmuConnection arith;
    EmuConnection missing_record;
    Operands operands = {40, 2};
    uint32_t sum = 0;
    char version[128] = "";
    static const char payload[] = "hello from C";

    /* The record is 12 bytes on the 32-bit Windows build, returned by value. */
    CHECK(sizeof(void*) != 4 || sizeof(EmuConnection) == 12);
    CHECK(connection.id == 0);
    CHECK(connection.handle != NULL);
    if (!connection.handle) return 1;

    CHECK(EMU_get_property("firmware_version", version, &connection) == 0);
    CHECK(strcmp(version, "QLX770 firmware 1.0.0.6") == 0);

    arith = EMU_load_interface("arith", &connection, 0);
    CHECK(arith.id == 3);
    CHECK(arith.handle == connection.handle);
    CHECK(clnt_call(&arith, 0, encode_operands, &operands, xdr_u_int, &sum, 25) == RPC_OK);
    CHECK(sum == 42);

    missing_record = EMU_local_interface("varpconnection", &connection);
    CHECK(missing_record.id == 0);
    CHECK(missing_record.handle == EMU_LOCAL_HANDLE);

    CHECK(vexa_send_data(connection.handle, (uint32_t)EMU_getVEXAid(), 1, 2, 3,
                         (int32_t)(sizeof payload - 1), payload) == 1);
    CHECK(vexa_flow_control(connection.handle, 0, 0) == 1);
    vexa_reset(connection.handle, 0);

    CHECK(EMU_disconnect(&connection) == 3);
    CHECK(EMU_disconnect(&connection) == 0);

    printf("c_host: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
