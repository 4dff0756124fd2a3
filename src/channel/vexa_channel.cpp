// The real-time data channel: data, flow-control and reset messages, built
// in the shared send buffer and sent without an RPC header or a reply.
#include <cstring>

#include "adapter/brq_logger.h"
#include "channel/vexa_header.h"
#include "qlx4xx_varp.h"
#include "rpc/varp_header.h"
#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

namespace {

// Taken by vexa_enable_control; nothing reads it.
uint32_t vexa_control_setting = 1;

int32_t send_control(RpcenvHandle* handle, uint32_t channel, uint32_t command, uint32_t word2) {
    uint8_t* area = RPCENV_GetBuf(VEXA_HEADER_SIZE);
    VexaHeader header = {0, VEXA_MARKER, command, word2, 0, 0};
    write_vexa_header(area, header);
    int32_t sent = RPCENV_Send_Port(handle, channel, area, VEXA_HEADER_SIZE);
    RPCENV_FreeBuf(area);
    return sent;
}

}  // namespace

void write_vexa_header(uint8_t* at, const VexaHeader& header) {
    varp_put_u16(at, header.data_length);
    varp_put_u16(at + 2, header.marker);
    varp_put_u32(at + 4, header.word1);
    varp_put_u32(at + 8, header.word2);
    varp_put_u32(at + 12, header.word3);
    varp_put_u32(at + 16, header.spare);
}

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
    const uint32_t payload = static_cast<uint32_t>(length);
    const uint32_t padded = (payload + 3u) & ~3u;
    const uint32_t size = VEXA_HEADER_SIZE + padded;

    uint8_t* area = RPCENV_GetBuf(size);
    VexaHeader header = {static_cast<uint16_t>(payload), VEXA_MARKER, value1, value2, value3, 0};
    write_vexa_header(area, header);
    if (payload > 0) {
        // In pieces of 2 KiB: glibc's memcpy copies larger blocks with
        // rep movsb, which on some processors runs 20 times slower when the
        // send area lies a few bytes past the caller's buffer modulo 4096;
        // pieces this size take its vector loop, which does not.
        const uint8_t* from = static_cast<const uint8_t*>(data);
        uint8_t* to = area + VEXA_HEADER_SIZE;
        for (uint32_t done = 0; done < payload;) {
            const uint32_t piece = payload - done < 2048u ? payload - done : 2048u;
            std::memcpy(to + done, from + done, piece);
            done += piece;
        }
        std::memset(area + VEXA_HEADER_SIZE + payload, 0, padded - payload);
    }
    int32_t sent = RPCENV_Send_Port(handle, channel, area, size);
    RPCENV_FreeBuf(area);
    return sent;
}

extern "C" QLX_API int32_t QLX_CALL vexa_flow_control(RpcenvHandle* handle, uint32_t channel,
                                                      uint32_t on) {
    return send_control(handle, channel, VEXA_CMD_FLOW_CONTROL, on ? 0xFFFFFFFFu : 0u);
}

extern "C" QLX_API void QLX_CALL vexa_reset(RpcenvHandle* handle, uint32_t channel) {
    // The drain runs even when the reset message could not be sent.
    send_control(handle, channel, VEXA_CMD_RESET, 0xFFFFFFFFu);
    int32_t dropped = RPCENV_DiscardMsg(handle);
    for (int more = 0; dropped == 1 && more < VEXA_RESET_MORE_DRAINS; ++more)
        dropped = RPCENV_DiscardMsg(handle);
}

extern "C" QLX_API void QLX_CALL vexa_enable_control(uint32_t setting) {
    vexa_control_setting = setting;
}
