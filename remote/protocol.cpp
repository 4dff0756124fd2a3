#include "protocol.h"

namespace qlx_remote {

namespace {

const uint32_t TEXT = 2 + MAX_TEXT;

struct KindInfo {
    uint16_t kind;
    const char* name;
    Sender from;
    uint32_t limit;
};

// One row per kind: who may send it and the most payload it may carry.
const KindInfo KINDS[] = {
    {KIND_HELLO, "HELLO", Sender::client, 8 + NONCE_SIZE},
    {KIND_WELCOME, "WELCOME", Sender::server, 8 + NONCE_SIZE},
    {KIND_AUTH, "AUTH", Sender::client, PROOF_SIZE},
    {KIND_AUTH_OK, "AUTH_OK", Sender::server, PROOF_SIZE},
    {KIND_REFUSED, "REFUSED", Sender::server, 4 + TEXT},
    {KIND_KEEPALIVE, "KEEPALIVE", Sender::client, 0},
    {KIND_OPEN, "OPEN", Sender::client, 2 * TEXT},
    {KIND_CREATE, "CREATE", Sender::client, 8},
    {KIND_CLOSE, "CLOSE", Sender::client, 4},
    {KIND_FEATURES, "FEATURES", Sender::client, 8},
    {KIND_IMAGE_DATA, "IMAGE_DATA", Sender::client, 4 + IMAGE_CHUNK},
    {KIND_LOAD, "LOAD", Sender::client, 12 + TEXT},
    {KIND_STATE, "STATE", Sender::client, 4},
    {KIND_SEND, "SEND", Sender::client, 12 + MAX_MESSAGE},
    {KIND_RECEIVE_READY, "RECEIVE_READY", Sender::client, 8},
    {KIND_LOCAL_ID, "LOCAL_ID", Sender::client, 4},
    {KIND_FIRMWARE_VERSION, "FIRMWARE_VERSION", Sender::client, 4},
    {KIND_ADAPTER_VERSION, "ADAPTER_VERSION", Sender::client, 0},
    {KIND_ADAPTER_STATUS, "ADAPTER_STATUS", Sender::client, 0},
    {KIND_OPEN | REPLY, "OPEN reply", Sender::server, 8 + TEXT},
    {KIND_CREATE | REPLY, "CREATE reply", Sender::server, 8 + TEXT},
    {KIND_CLOSE | REPLY, "CLOSE reply", Sender::server, 4 + TEXT},
    {KIND_FEATURES | REPLY, "FEATURES reply", Sender::server, 8 + MAX_FEATURE_BYTES + TEXT},
    {KIND_LOAD | REPLY, "LOAD reply", Sender::server, 4 + TEXT},
    {KIND_STATE | REPLY, "STATE reply", Sender::server, 8},
    {KIND_SEND | REPLY, "SEND reply", Sender::server, 8 + TEXT},
    {KIND_RECEIVE_READY | REPLY, "RECEIVE_READY reply", Sender::server, 4 + TEXT},
    {KIND_LOCAL_ID | REPLY, "LOCAL_ID reply", Sender::server, 8 + TEXT},
    {KIND_FIRMWARE_VERSION | REPLY, "FIRMWARE_VERSION reply", Sender::server,
     4 + 2 + MAX_VERSION_TEXT + TEXT},
    {KIND_ADAPTER_VERSION | REPLY, "ADAPTER_VERSION reply", Sender::server, 4 + TEXT},
    {KIND_ADAPTER_STATUS | REPLY, "ADAPTER_STATUS reply", Sender::server, 4},
    {KIND_MESSAGE, "MESSAGE", Sender::server, MAX_PAYLOAD},
    {KIND_RECEIVE_FAILED, "RECEIVE_FAILED", Sender::server, 8 + TEXT},
};

const KindInfo* find_kind(uint16_t kind) {
    for (const KindInfo& k : KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

}  // namespace

void encode_header(uint8_t* out, uint16_t kind, uint32_t length) {
    put_le16(out, kind);
    put_le16(out + 2, 0);
    put_le32(out + 4, length);
}

FrameHeader decode_header(const uint8_t* in) {
    return FrameHeader{get_le16(in), get_le16(in + 2), get_le32(in + 4)};
}

const char* header_problem(const FrameHeader& header, Sender from) {
    const KindInfo* k = find_kind(header.kind);
    if (!k) return "unknown frame kind";
    // Keep-alives go both ways.
    if (k->from != from && header.kind != KIND_KEEPALIVE) return "frame kind sent by the wrong side";
    if (header.flags != 0) return "frame flags not zero";
    if (header.length > k->limit) return "frame longer than its kind allows";
    return nullptr;
}

uint32_t payload_limit(uint16_t kind) {
    const KindInfo* k = find_kind(kind);
    return k ? k->limit : 0;
}

const char* kind_name(uint16_t kind) {
    const KindInfo* k = find_kind(kind);
    return k ? k->name : "unknown";
}

}  // namespace qlx_remote
