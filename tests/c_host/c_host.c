/*
 * A host program in plain C, built against nothing but the public header and
 * the library (its import library on Windows): connect to the simulated
 * probe, look up an interface, call it, decode strings and opaque data with
 * the library's routines passed back to it as element routines, send on the
 * data channel, disconnect. Exit status 0 when every step did what it should.
 *
 * Also built on Linux as a non-PIE program (QLX_C_HOST_NO_PIE), whose
 * addresses of the library's routines are its own PLT entries, not the
 * library's addresses.
 */
#if defined(QLX_C_HOST_NO_PIE)
#  define _GNU_SOURCE
#  include <dlfcn.h>
#endif
#include <stdio.h>
#include <stdlib.h>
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

/* The routines that take a third argument, as element routines. */
#define STRING_ROUTINE ((XdrProc)(void (*)(void))xdr_string)
#define OPAQUE_ROUTINE ((XdrProc)(void (*)(void))xdr_opaque)

static void decode(XdrStream* xdrs, uint8_t* wire, uint32_t size) {
    xdrmem_create(xdrs, wire, size, XDR_OP_DECODE);
}

/* Strings get no length limit through every composite routine. */
static void check_strings(void) {
    static uint8_t hello[] = {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0xEE, 0xEE, 0xEE};
    static uint8_t names[] = {0, 0, 0, 2, 0, 0, 0, 3, 'a', 'b', 'c', 0,
                              0, 0, 0, 5, 'p', 'r', 'o', 'b', 'e', 0, 0, 0};
    XdrStream xdrs;
    char* text = NULL;
    char** strings = NULL;
    char** held = NULL;
    uint32_t count = 0;

    decode(&xdrs, hello, sizeof hello);
    CHECK(call_indirect_xdr_func(STRING_ROUTINE, &xdrs, &text) == 1);
    CHECK(text != NULL && strcmp(text, "hello") == 0);
    CHECK(xdrmem_getpos(&xdrs) == 12);
    xdrs.op = XDR_OP_FREE;
    CHECK(call_indirect_xdr_func(STRING_ROUTINE, &xdrs, &text) == 1);
    CHECK(text == NULL);

    decode(&xdrs, names, sizeof names);
    CHECK(xdr_array(&xdrs, (void**)&strings, &count, 10, sizeof(char*), STRING_ROUTINE) == 1);
    CHECK(count == 2 && strings != NULL);
    if (count == 2 && strings != NULL) {
        CHECK(strings[0] != NULL && strcmp(strings[0], "abc") == 0);
        CHECK(strings[1] != NULL && strcmp(strings[1], "probe") == 0);
    }
    CHECK(xdrmem_getpos(&xdrs) == sizeof names);
    xdrs.op = XDR_OP_FREE;
    CHECK(xdr_array(&xdrs, (void**)&strings, &count, 10, sizeof(char*), STRING_ROUTINE) == 1);
    CHECK(strings == NULL);

    decode(&xdrs, hello, sizeof hello);
    CHECK(xdr_reference(&xdrs, (void**)&held, sizeof(char*), STRING_ROUTINE) == 1);
    CHECK(held != NULL && *held != NULL && strcmp(*held, "hello") == 0);
    CHECK(xdrmem_getpos(&xdrs) == 12);
    xdrs.op = XDR_OP_FREE;
    CHECK(xdr_reference(&xdrs, (void**)&held, sizeof(char*), STRING_ROUTINE) == 1);
    CHECK(held == NULL);
}

/* xdr_opaque as an element routine is asked for 0xFFFFFFFF bytes, which no
   stream holds: it fails without reading or writing a byte. Counted opaque
   data (xdr_netobj elements) decodes as sent. */
static void check_opaque(void) {
    static uint8_t wire[] = {0, 0, 0, 1, 0, 0, 0, 3, 0x0A, 0x0B, 0x0C, 0};
    static const uint8_t untouched[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    XdrStream xdrs;
    uint8_t target[8];
    uint8_t* blocks = NULL;
    uint8_t* object = NULL;
    XdrNetobj* netobjs = NULL;
    uint32_t count = 0;

    memcpy(target, untouched, sizeof target);
    decode(&xdrs, wire, sizeof wire);
    CHECK(call_indirect_xdr_func(OPAQUE_ROUTINE, &xdrs, target) == 0);
    CHECK(xdrmem_getpos(&xdrs) == 0);
    CHECK(memcmp(target, untouched, sizeof target) == 0);

    decode(&xdrs, wire, sizeof wire);
    CHECK(xdr_array(&xdrs, (void**)&blocks, &count, 10, 8, OPAQUE_ROUTINE) == 0);
    CHECK(count == 1);
    CHECK(xdrmem_getpos(&xdrs) == 4);
    xdrs.op = XDR_OP_FREE;
    CHECK(xdr_array(&xdrs, (void**)&blocks, &count, 10, 8, OPAQUE_ROUTINE) == 1);
    CHECK(blocks == NULL);

    decode(&xdrs, wire, sizeof wire);
    CHECK(xdr_reference(&xdrs, (void**)&object, 8, OPAQUE_ROUTINE) == 0);
    CHECK(xdrmem_getpos(&xdrs) == 0);
    xdrs.op = XDR_OP_FREE;
    CHECK(xdr_reference(&xdrs, (void**)&object, 8, OPAQUE_ROUTINE) == 1);
    CHECK(object == NULL);

    decode(&xdrs, wire, sizeof wire);
    CHECK(xdr_array(&xdrs, (void**)&netobjs, &count, 10, sizeof(XdrNetobj), xdr_netobj) == 1);
    CHECK(count == 1 && netobjs != NULL);
    if (count == 1 && netobjs != NULL) {
        CHECK(netobjs[0].length == 3);
        CHECK(netobjs[0].bytes != NULL && memcmp(netobjs[0].bytes, "\x0A\x0B\x0C", 3) == 0);
    }
    xdrs.op = XDR_OP_FREE;
    CHECK(xdr_array(&xdrs, (void**)&netobjs, &count, 10, sizeof(XdrNetobj), xdr_netobj) == 1);
    CHECK(netobjs == NULL);
}

/* Array counts are held against the bytes left before the array is
   allocated: 8 bytes for each xdr_double, 4 for any other routine. */
static void check_counts(void) {
    static uint8_t doubles_short[] = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static uint8_t hostile[] = {0x0F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 5, 'h', 'e', 'l', 'l'};
    XdrStream xdrs;
    double* doubles = NULL;
    char** strings = NULL;
    uint32_t count = 0;

    decode(&xdrs, doubles_short, sizeof doubles_short);
    CHECK(xdr_array(&xdrs, (void**)&doubles, &count, 10, sizeof(double), xdr_double) == 0);
    CHECK(count == 2);
    CHECK(doubles == NULL);

    decode(&xdrs, hostile, sizeof hostile);
    CHECK(xdr_array(&xdrs, (void**)&strings, &count, 0xFFFFFFFFu, sizeof(char*),
                    STRING_ROUTINE) == 0);
    CHECK(count == 0x0FFFFFFFu);
    CHECK(strings == NULL);
    xdrs.op = XDR_OP_FREE;
    CHECK(xdr_array(&xdrs, (void**)&strings, &count, 0xFFFFFFFFu, sizeof(char*),
                    STRING_ROUTINE) == 1);
}

#if defined(QLX_C_HOST_NO_PIE)
/* Only meaningful if this program's address of xdr_string really is not the
   library's. */
static void check_program_is_not_pie(void) {
    void* found = dlsym(RTLD_NEXT, "xdr_string");
    CHECK(found != NULL);
    CHECK((uintptr_t)found != (uintptr_t)STRING_ROUTINE);
}
#endif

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

    /* Words most significant byte first from here: the connect set it. */
    check_strings();
    check_opaque();
    check_counts();
#if defined(QLX_C_HOST_NO_PIE)
    check_program_is_not_pie();
#endif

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
