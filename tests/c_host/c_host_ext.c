/*
 * A host program in plain C using the host extensions, built against the
 * two public headers and the library alone: the version, the message sink,
 * a raw call, serving with nothing queued, a channel receiver fed by the
 * probe's echo. Exit status 0 when every step did what it should.
 */
#include <stdio.h>
#include <string.h>

#include "qlx4xx_varp_ext.h"

static int failures = 0;

#define CHECK(condition)                                                       \
    do {                                                                       \
        if (!(condition)) {                                                    \
            printf("c_host_ext: failed: %s (line %d)\n", #condition, __LINE__); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

static char sunk[256];
static int32_t sunk_kind = 0;

static void QLX_CALL keep_line(void* context, const char* text, int32_t kind) {
    (void)context;
    strncat(sunk, text, sizeof sunk - strlen(sunk) - 1);
    sunk_kind = kind;
}

static uint32_t received_values[3];
static uint8_t received_data[8];
static uint32_t received_length = 0;
static int received = 0;

static void QLX_CALL keep_channel_message(void* context, uint32_t value1, uint32_t value2,
                                          uint32_t value3, const uint8_t* data, uint32_t length) {
    *(int*)context += 1;
    received_values[0] = value1;
    received_values[1] = value2;
    received_values[2] = value3;
    received_length = length;
    if (data && length <= sizeof received_data) memcpy(received_data, data, length);
}

int main(void) {
    const char* text = NULL;
    CHECK(qlx_version(&text) == QLX4XX_VARP_VERSION_NUMBER);
    CHECK(text != NULL && strcmp(text, QLX4XX_VARP_VERSION_STRING) == 0);

    EmuConnection connection = EMU_connect(3);
    CHECK(connection.id == 0);
    EmuConnection echo = EMU_load_interface("echo", &connection, 0);
    CHECK(echo.id == 2);

    /* The u32 0x01020304 in network order, the order after a connect. */
    const uint8_t word[4] = {1, 2, 3, 4};
    uint8_t reply[4] = {0};
    uint32_t length = 0;
    CHECK(qlx_call_raw(&echo, 0, word, 4, reply, sizeof reply, &length) == RPC_OK);
    CHECK(length == 4 && memcmp(reply, word, 4) == 0);
    CHECK(qlx_call_raw(&echo, 0, word, 4, reply, 3, &length) == QLX_RPC_REPLY_TOO_LARGE);
    CHECK(length == 4);

    qlx_set_message_sink(keep_line, NULL);
    clnt_perror(&echo, "c_host_ext");
    qlx_set_message_sink(NULL, NULL);
    CHECK(strcmp(sunk, "c_host_ext; RPC Error Status: Cannot decode results\n") == 0);
    CHECK(sunk_kind == QLX_MESSAGE_NOTICE);

    CHECK(qlx_serve_pending(&connection, 10) == 0);
    CHECK(qlx_set_channel_receiver(&connection, keep_channel_message, &received) == 1);
    CHECK(vexa_flow_control(connection.handle, 0, 1) == 1); /* the probe echoes data */
    CHECK(vexa_send_data(connection.handle, 0, 7, 8, 9, 3, "abc") == 1);
    CHECK(qlx_serve_pending(&connection, 10) == 0);
    CHECK(received == 1);
    CHECK(received_values[0] == 7 && received_values[1] == 8 && received_values[2] == 9);
    CHECK(received_length == 3 && memcmp(received_data, "abc", 3) == 0);
    CHECK(qlx_set_channel_receiver(&connection, NULL, NULL) == 1);

    CHECK(EMU_disconnect(&connection) == 3);
    if (failures == 0) printf("c_host_ext: ok\n");
    return failures == 0 ? 0 : 1;
}
