// The real-time data channel: data, flow-control and reset messages, built
// in the shared send buffer and sent without an RPC header or a reply.
#include <chrono>
#include <cstdint>
#include <cstring>

#include "adapter/brq_logger.h"
#include "channel/vexa_header.h"
#include "qlx4xx_varp.h"
#include "rpc/varp_header.h"
#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

namespace {

// The longest a reset drains for, whatever the probe keeps sending: short
// enough for a debugger's user to wait through, long enough for a probe's
// whole queue at any ordinary rate.
const std::chrono::milliseconds VEXA_RESET_TIME_BOUND(3000);

// Taken by vexa_enable_control; nothing reads it.
uint32_t vexa_control_setting = 1;

int32_t send_control(RpcenvHandle* handle, uint32_t channel, uint32_t command, uint32_t word2) {
    if (!RPCENV_Start_Allowed("a channel message")) return 0;
    uint8_t* area = RPCENV_GetBuf(VEXA_HEADER_SIZE);
    VexaHeader header = {0, VEXA_MARKER, command, word2, 0, 0};
    write_vexa_header(area, header);
    int32_t sent = RPCENV_Send_Port(handle, channel, area, VEXA_HEADER_SIZE);
    RPCENV_FreeBuf(area);
    return sent;
}

// glibc's memcpy copies a payload of some KiB with rep movsb, which on some
// processors runs 15 to 20 times slower when the destination lies 1 to 31
// bytes past the source modulo 4096, and a little slower while the two are
// not aligned alike within 32 bytes. The send area has room behind any
// message short of the largest: the message moves up in it so that its
// payload lies half a page from the caller's data, aligned alike, or at
// least aligned alike when there is less room. Answers the shift, at most
// `room`; shorter payloads, copied by the vector loop anyway, stay in front.
uint32_t placement_shift(const uint8_t* area, const void* data, uint32_t payload, uint32_t room) {
    if (payload < 2048u) return 0;
    const uintptr_t to = reinterpret_cast<uintptr_t>(area + VEXA_HEADER_SIZE);
    const uint32_t apart = static_cast<uint32_t>((to - reinterpret_cast<uintptr_t>(data)) & 4095u);
    const uint32_t half_page = (2048u - apart) & 4095u;
    if (half_page <= room) return half_page;
    const uint32_t aligned_alike = (32u - apart % 32u) % 32u;
    return aligned_alike <= room ? aligned_alike : 0;
}

// One memcpy, unless the payload could not be placed clear of the slow
// distances (only the largest payloads, with no room to move): then pieces
// of 2 KiB, which glibc copies with its vector loop.
void copy_payload(uint8_t* to, const uint8_t* from, uint32_t payload) {
    const uint32_t apart =
        static_cast<uint32_t>((reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) & 4095u);
    if (apart == 0 || apart >= 192u) {
        std::memcpy(to, from, payload);
        return;
    }
    for (uint32_t done = 0; done < payload;) {
        const uint32_t piece = payload - done < 2048u ? payload - done : 2048u;
        std::memcpy(to + done, from + done, piece);
        done += piece;
    }
}

}  // namespace

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL vexa_send_data(RpcenvHandle* handle, uint32_t channel,
                                                   uint32_t value1, uint32_t value2,
                                                   uint32_t value3, int32_t length,
                                                   const void* data) {
    // A length the 16-bit field cannot carry, or one that is negative, would
    // send a header that lies about its payload: nothing goes out.
    if (length < 0 || length > VEXA_MAX_PAYLOAD || (length > 0 && !data)) {
        BRQ::GetLogger(nullptr)->Error("vexa_send_data: payload length %d refused, nothing sent\n",
                                       static_cast<int>(length));
        return 0;
    }
    // The message is built in the send buffer, where a call may be being
    // encoded.
    if (!RPCENV_Start_Allowed("a channel message")) return 0;
    const uint32_t payload = static_cast<uint32_t>(length);
    const uint32_t padded = (payload + 3u) & ~3u;
    const uint32_t size = VEXA_HEADER_SIZE + padded;

    uint8_t* area = RPCENV_GetBuf(size);
    // The area holds RPCENV_MAX_MESSAGE bytes, the largest message.
    uint8_t* message = area + placement_shift(area, data, payload, RPCENV_MAX_MESSAGE - size);
    VexaHeader header = {static_cast<uint16_t>(payload), VEXA_MARKER, value1, value2, value3, 0};
    write_vexa_header(message, header);
    if (payload > 0) {
        copy_payload(message + VEXA_HEADER_SIZE, static_cast<const uint8_t*>(data), payload);
        std::memset(message + VEXA_HEADER_SIZE + payload, 0, padded - payload);
    }
    int32_t sent = RPCENV_Send_Port(handle, channel, message, size);
    RPCENV_FreeBuf(area);
    return sent;
}

extern "C" QLX_API int32_t QLX_CALL vexa_flow_control(RpcenvHandle* handle, uint32_t channel,
                                                      uint32_t on) {
    return send_control(handle, channel, VEXA_CMD_FLOW_CONTROL, on ? 0xFFFFFFFFu : 0u);
}

extern "C" QLX_API void QLX_CALL vexa_reset(RpcenvHandle* handle, uint32_t channel) {
    // The drain would receive over a reply being decoded.
    if (!RPCENV_Start_Allowed("a channel reset")) return;
    // The drain runs even when the reset message could not be sent.
    send_control(handle, channel, VEXA_CMD_RESET, 0xFFFFFFFFu);
    // The message bound alone would let a probe that sends just often
    // enough to meet every short wait hold the reset for over an hour.
    const auto deadline = std::chrono::steady_clock::now() + VEXA_RESET_TIME_BOUND;
    int32_t dropped = RPCENV_DiscardMsg(handle, deadline);
    for (int more = 0; dropped == 1 && more < VEXA_RESET_MORE_DRAINS; ++more) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        dropped = RPCENV_DiscardMsg(handle, deadline);
    }
}

extern "C" QLX_API void QLX_CALL vexa_enable_control(uint32_t setting) {
    vexa_control_setting = setting;
}
