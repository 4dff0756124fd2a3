// A fresh simulated probe per test, opened and loaded through the entry
// points, and the helpers to talk to it in raw wire bytes.
#ifndef QSIM_TEST_FIXTURE_H
#define QSIM_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qlx770_sim.h"
#include "support/wire_bytes.h"

using qlx_test::be32;
using qlx_test::Bytes;
using qlx_test::call_header;
using qlx_test::cat;
using qlx_test::hex;
using qlx_test::le32;
using qlx_test::reply_header;
using qlx_test::same_bytes;
using qlx_test::xdr_text;

struct Received {
    int32_t result = 0;
    uint32_t type = 0;
    uint32_t length = 0;
    Bytes bytes;
};

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a connection (location "qlx770:3") and loads `image`; no handshake.
    uint32_t open(const char* image = "qlx770.bin");
    // open() plus the handshake; answers the handle and keeps the client id.
    uint32_t connect(const char* image = "qlx770.bin");
    int32_t send(uint32_t h, uint32_t type, const Bytes& bytes);
    // A message to port 0 with the client id in front.
    int32_t send_port0(uint32_t h, const Bytes& body);
    Received receive(uint32_t h, uint32_t capacity = 65556);
    // Sends a call on port 0 and receives the one answer; expects it to be there.
    Received call(uint32_t h, const Bytes& header_and_args);

    uint32_t client_id = 0;
};

#endif
