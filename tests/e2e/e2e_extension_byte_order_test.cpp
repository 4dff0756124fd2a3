// The XDR byte-order rule as the extensions' header states it, in a process
// of its own (the switch is process-wide and never goes back): host order
// until the first connect, network order after it; no extension switches it.
#include "e2e/e2e_support.h"
#include "qlx4xx_varp_ext.h"

using namespace e2e;

namespace {

Bytes encoded_u32(uint32_t value) {
    uint8_t buffer[4] = {};
    XdrStream x = {};
    xdrmem_create(&x, buffer, sizeof buffer, XDR_OP_ENCODE);
    EXPECT_EQ(1, xdr_u_int(&x, &value));
    return Bytes(buffer, buffer + 4);
}

class ByteOrder : public E2eTest {};

TEST_F(ByteOrder, HostOrderUntilTheFirstConnectNetworkOrderAfterWhateverTheExtensionsDid) {
    EXPECT_TRUE(same_bytes({0x04, 0x03, 0x02, 0x01}, encoded_u32(0x01020304)));
    // Every extension called before the first connect leaves it alone.
    EXPECT_NE(0u, qlx_version(nullptr));
    qlx_set_message_sink(nullptr, nullptr);
    EXPECT_EQ(0, qlx_set_channel_receiver(nullptr, nullptr, nullptr));
    {
        StdoutCapture capture;
        EXPECT_EQ(-1, qlx_serve_pending(nullptr, 0));
        uint32_t length = 0;
        EXPECT_EQ(7u, qlx_call_raw(nullptr, 0, nullptr, 0, nullptr, 0, &length));
    }
    EXPECT_TRUE(same_bytes({0x04, 0x03, 0x02, 0x01}, encoded_u32(0x01020304)));

    Sim sim;
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    EXPECT_TRUE(same_bytes({0x01, 0x02, 0x03, 0x04}, encoded_u32(0x01020304)));
    // The raw call's bytes are network order, as the probe reads them.
    EmuConnection arith = EMU_load_interface("arith", &c, 0);
    ASSERT_EQ(3, arith.id);
    Bytes args = cat({be32(40), be32(2)});
    uint8_t reply[4];
    uint32_t length = 0;
    EXPECT_EQ(0u, qlx_call_raw(&arith, 0, args.data(), 8, reply, 4, &length));
    EXPECT_TRUE(same_bytes(be32(42), Bytes(reply, reply + length)));
    EXPECT_EQ(3, EMU_disconnect(&c));
}

}  // namespace
