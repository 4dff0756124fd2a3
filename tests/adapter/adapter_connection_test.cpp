// One connection through a real stand-in library: every slot forwards with
// the handle first, the send choice, and the texts left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "adapter/fake_adapter_control.h"
#include "adapter/io_adapter_proxy.h"

using QZ_VRN::BRQ::AdapterEntryPoints;
using QZ_VRN::BRQ::IOAdapter_Connection;
using QZ_VRN::BRQ::IOAdapterProxy;
using QZ_VRN::BRQ::IOAdapterProxy_Connection;
using qlx_test::fake_library;
using qlx_test::FakeControl;

namespace {
// A proxy with one open connection (handle 100) over the given fake.
class Opened {
public:
    // GoogleTest's fatal assertions cannot be used in a constructor, so a failed load or open is
    // only recorded here and the test body still runs.
    explicit Opened(const char* file) : file_(fake_library(file)) {
        EXPECT_TRUE(proxy_.Load(file_.c_str())) << proxy_.Get_Error_Text();
        connection = proxy_.Open("loc", "brq_io");
        EXPECT_NE(connection, nullptr) << proxy_.Get_Error_Text();
        // Made after Open, yet it still sees the opening: the journal lives in the library, not in
        // the control. That is why calls() has an entry to strip.
        control_ = new FakeControl(file_);
    }
    // The destructor body runs before the members are destroyed, so the control goes first and the
    // proxy then closes the connection.
    ~Opened() { delete control_; }
    FakeControl& fake() { return *control_; }
    // The journal after the opening.
    std::string calls() const {
        // With a journal of "Open(loc,brq_io)=0;Local_Id(100);" the result is "Local_Id(100);". A
        // journal that begins otherwise comes back whole, so an unexpected opening shows up in the
        // comparison.
        std::string all = control_->journal();
        const std::string opening = "Open(loc,brq_io)=0;";
        return all.compare(0, opening.size(), opening) == 0 ? all.substr(opening.size()) : all;
    }
    // Owned by proxy_, so a test must not delete it. Null when the opening failed.
    IOAdapter_Connection* connection = nullptr;

private:
    std::string file_;
    IOAdapterProxy proxy_;
    FakeControl* control_ = nullptr;
};
}  // namespace

TEST(AdapterConnection, EverySlotForwardsWithTheHandleFirst) {
    Opened o(QLX_FAKE_FULL_IO);
    IOAdapter_Connection* c = o.connection;
    uint32_t id = 0;
    EXPECT_EQ(c->Local_Id(&id), 0);
    EXPECT_EQ(id, 77u);
    void* block = nullptr;
    // The result is the state itself; 0 is what the fake answers when no other code was chosen.
    EXPECT_EQ(c->Get_State(&block), 0);
    ASSERT_NE(block, nullptr);
    // The first word of the fake's static state_block, which shows that the library's own pointer
    // came through.
    EXPECT_EQ(*static_cast<uint32_t*>(block), 0x0FACE0FFu);
    EXPECT_EQ(c->Receive_Ready(5), 0);
    uint32_t sender = 0, type = 0, length = 0;
    char buffer[16] = {};
    // The capacity 16 and the timeout -1 must both reach the library unchanged; the journal entry
    // "Receive(100,16,-1);" proves it.
    EXPECT_EQ(c->Receive(&sender, &type, buffer, sizeof buffer, &length, -1), 0);
    EXPECT_EQ(sender, 5u);
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(length, 3u);
    // The library copies three bytes and no terminator, so the string is built from an explicit
    // length.
    EXPECT_EQ(std::string(buffer, 3), "abc");
    uint32_t features[10] = {};
    uint32_t count = 0;
    // The capacity is in bytes, 40 for ten words, and so is the count: one word filled gives 4.
    EXPECT_EQ(c->Get_Feature_Array(features, 40, &count), 0);
    EXPECT_EQ(features[0], 0x12345678u);
    EXPECT_EQ(count, 4u);
    // The journal prints this last argument in hexadecimal without a prefix, hence "abc" in the
    // expected text.
    EXPECT_EQ(c->Load_Application("dir/qlx770.bin", 0xabc), 0);
    char version[64] = "";
    EXPECT_EQ(c->Get_Firmware_Version(version), 0);
    EXPECT_STREQ(version, "fake firmware 2.5");
    // Comparing the whole journal also proves that each method made exactly one library call, in
    // this order, and that no success asked for an error text.
    EXPECT_EQ(o.calls(),
              "Local_Id(100);Get_State(100);Receive_Ready(100,5);Receive(100,16,-1);"
              "Get_Feature_Array(100,40);Load_Application(100,dir/qlx770.bin,abc);"
              "Get_Firmware_Version(100);");
    EXPECT_STREQ(c->Get_Error_Text(), "");
}

TEST(AdapterConnection, AFailureKeepsTheLibrarysTextUntilTheNextFailure) {
    Opened o(QLX_FAKE_FULL_IO);
    IOAdapter_Connection* c = o.connection;
    uint32_t sender, type, length;
    char buffer[8];
    // -9 is "no message" to the caller, but still a non-zero answer here.
    o.fake().answer("BRQ_IO_Receive", -9);
    // On a chosen failure the fake writes none of the out values, so they can stay uninitialised
    // here and are not read afterwards.
    EXPECT_EQ(c->Receive(&sender, &type, buffer, sizeof buffer, &length, 100), -9);
    EXPECT_STREQ(c->Get_Error_Text(), "BRQ_IO_Receive failed with -9");
    uint32_t id;
    EXPECT_EQ(c->Local_Id(&id), 0);
    EXPECT_STREQ(c->Get_Error_Text(), "BRQ_IO_Receive failed with -9") << "a success clears nothing";
    o.fake().answer("BRQ_IO_Load_Application", 5);
    EXPECT_EQ(c->Load_Application("p", 1), 5) << "positive results pass back unchanged";
    EXPECT_STREQ(c->Get_Error_Text(), "BRQ_IO_Load_Application failed with 5");
    // Get_Error follows each failing call directly and is absent after Local_Id: the text is
    // fetched at the moment of failure, not when Get_Error_Text is called.
    EXPECT_EQ(o.calls(), "Receive(100,8,100);Get_Error;Local_Id(100);Load_Application(100,p,1);"
                         "Get_Error;");
}

TEST(AdapterConnection, GetStateIsAStateAndNeverLeavesAText) {
    Opened o(QLX_FAKE_FULL_IO);
    o.fake().answer("BRQ_IO_Get_State", 2);
    void* block = nullptr;
    EXPECT_EQ(o.connection->Get_State(&block), 2);
    // Even a negative state passes through as a plain value. The fake has put a text in last_error
    // by now, but the connection does not fetch it, so no Get_Error appears in the journal.
    o.fake().answer("BRQ_IO_Get_State", -1);
    EXPECT_EQ(o.connection->Get_State(&block), -1);
    EXPECT_STREQ(o.connection->Get_Error_Text(), "");
    EXPECT_EQ(o.calls(), "Get_State(100);Get_State(100);");
}

TEST(AdapterConnection, WithBothSendsOnlyTheSecondVersionIsCalled) {
    Opened o(QLX_FAKE_FULL_IO);
    // 99 is a value no path should produce, so any other value afterwards was written by the call.
    uint32_t sent = 99;
    EXPECT_EQ(o.connection->Send(3, 4, "wxyz", 4, &sent), 0);
    // The fake reports one less than the length, 4 - 1 = 3. A connection that filled in the length
    // by itself would give 4.
    EXPECT_EQ(sent, 3u) << "the count is the library's own";
    EXPECT_EQ(o.calls(), "Send_V2(100,3,4,wxyz,4);");
}

TEST(AdapterConnection, WithTheFirstSendOnlyTheCountIsAllOrNothing) {
    Opened o(QLX_FAKE_SEND_V1_IO);
    uint32_t sent = 99;
    EXPECT_EQ(o.connection->Send(1, 2, "abcd", 4, &sent), 0);
    // BRQ_IO_Send has no count parameter, so the connection derives one: the full length on
    // success, 0 on failure.
    EXPECT_EQ(sent, 4u);
    o.fake().answer("BRQ_IO_Send", -6);
    EXPECT_EQ(o.connection->Send(1, 2, "abcd", 4, &sent), -6);
    EXPECT_EQ(sent, 0u);
    EXPECT_STREQ(o.connection->Get_Error_Text(), "BRQ_IO_Send failed with -6");
    // A null count pointer is allowed on the failing path as well as on the successful one, and
    // the result code is the same as with a pointer.
    EXPECT_EQ(o.connection->Send(1, 2, "ab", 2, nullptr), -6);
    // Choosing 0 replaces the stored -6 and makes the entry point succeed again.
    o.fake().answer("BRQ_IO_Send", 0);
    EXPECT_EQ(o.connection->Send(1, 2, "ab", 2, nullptr), 0);
    EXPECT_EQ(o.calls(), "Send(100,1,2,abcd,4);Send(100,1,2,abcd,4);Get_Error;"
                         "Send(100,1,2,ab,2);Get_Error;Send(100,1,2,ab,2);");
}

TEST(AdapterConnection, WithoutAnySendTheSendFails) {
    Opened o(QLX_FAKE_NO_SEND_IO);
    uint32_t sent = 99;
    EXPECT_EQ(o.connection->Send(1, 2, "abcd", 4, &sent), -1);
    EXPECT_STREQ(o.connection->Get_Error_Text(), "Function BRQ_IO_Send() not found");
    // No library call took place, so the count is not touched. This differs from a send that the
    // library refused, which sets it to 0.
    EXPECT_EQ(sent, 99u);
}

TEST(AdapterConnection, WithoutGetErrorTheStandInTextIsLeft) {
    Opened o(QLX_FAKE_NO_ERROR_IO);
    o.fake().answer("BRQ_IO_Local_Id", -2);
    uint32_t id;
    EXPECT_EQ(o.connection->Local_Id(&id), -2);
    // The code -2 still reaches the caller; only the text is replaced, because this library
    // exports no BRQ_Get_Error to ask.
    EXPECT_STREQ(o.connection->Get_Error_Text(), "BRQ_Get_Error() not found");
}

TEST(AdapterConnection, MissingEntryPointsAnswerWithTheirOwnTexts) {
    Opened o(QLX_FAKE_OPEN_ONLY_IO);
    IOAdapter_Connection* c = o.connection;
    uint32_t a = 0, b = 0, len = 0;
    char buffer[8];
    // Points at a known address, so the last check can tell an untouched pointer from one set to
    // null.
    void* block = &a;
    // One row for each missing entry point. The texts are matched exactly, including the fn_
    // prefix that three of them carry. Get_State is the exception in the results: it answers 0
    // where the others answer -1, but it does leave a text.
    struct Case {
        const char* text;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"Function BRQ_IO_Local_Id() not found", [&] { return c->Local_Id(&a); }, -1},
        {"Function BRQ_IO_Receive_Ready() not found", [&] { return c->Receive_Ready(1); }, -1},
        {"Function BRQ_IO_Receive() not found",
         [&] { return c->Receive(&a, &b, buffer, 8, &len, -1); }, -1},
        {"Function fn_BRQ_IO_Get_Feature_Array() not found",
         [&] { return c->Get_Feature_Array(buffer, 8, &len); }, -1},
        {"Function fn_BRQ_IO_Load_Application() not found",
         [&] { return c->Load_Application("p", 0); }, -1},
        {"Function fn_BRQ_IO_Get_Firmware_Version() not found",
         [&] { return c->Get_Firmware_Version(buffer); }, -1},
        {"Function BRQ_IO_Send() not found", [&] { return c->Send(1, 2, "x", 1, nullptr); }, -1},
        {"Function BRQ_IO_Get_State() not found", [&] { return c->Get_State(&block); }, 0},
    };
    for (const Case& row : cases) {
        // Emptied before each row, so the text found afterwards must come from that row's own
        // call. The cast relies on the proxy having made this object as an
        // IOAdapterProxy_Connection.
        static_cast<IOAdapterProxy_Connection*>(c)->Set_Error_Text("");
        EXPECT_EQ(row.call(), row.expected) << row.text;
        EXPECT_STREQ(c->Get_Error_Text(), row.text);
    }
    EXPECT_EQ(block, static_cast<void*>(&a)) << "the out pointer is left alone";
}

TEST(AdapterConnection, ConstructionFillsANullErrorSlotWithTheStandIn) {
    // Declared outside the block so that it outlives the connection, which is given its address.
    AdapterEntryPoints table = {};
    {
        IOAdapterProxy_Connection connection(5, &table);
        // The constructor writes into the caller's table, so the change is visible here and to
        // anything else that uses the same table.
        ASSERT_NE(table.BRQ_Get_Error, nullptr);
        EXPECT_STREQ(table.BRQ_Get_Error(), "BRQ_Get_Error() not found");
        // Null is turned into a fixed text, while an empty string is kept as it is.
        connection.Set_Error_Text(nullptr);
        EXPECT_STREQ(connection.Get_Error_Text(), "Unknown Error");
        connection.Set_Error_Text("");
        EXPECT_STREQ(connection.Get_Error_Text(), "");
    }  // no BRQ_IO_Close bound: destruction calls nothing
}

// An adapter that writes every out value without checking the pointer (and
// passes the call on to the simulated probe): the connection gives it a
// place for each one even when its own caller wants none.
TEST(AdapterConnection, NeverHandsTheAdapterANullOutPointer) {
    // This fake writes a placeholder through each out pointer before it forwards the call, so a
    // null passed on by the connection would crash the test, not just fail it.
    Opened o(QLX_FAKE_STRICT_IO);
    IOAdapter_Connection* c = o.connection;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Local_Id(nullptr), 0);
    c->Get_State(nullptr);  // a state, whichever
    uint32_t features[10] = {};
    EXPECT_EQ(c->Get_Feature_Array(features, sizeof features, nullptr), 0);
    EXPECT_EQ(c->Send(0, 5, "data", 4, nullptr), 0);
    char buffer[16] = {};
    // No code was chosen for this call, so -9 comes from the simulated probe: no message within
    // the 100 ms.
    EXPECT_EQ(c->Receive(nullptr, nullptr, buffer, sizeof buffer, nullptr, 100), -9);
    // The strict fake journals bare names without arguments, so the whole journal is compared,
    // opening included. Its BRQ_Get_Error writes no entry, which is why nothing follows the failed
    // Receive.
    EXPECT_EQ(o.fake().journal(),
              "BRQ_IO_Open;BRQ_IO_Local_Id;BRQ_IO_Get_State;BRQ_IO_Get_Feature_Array;"
              "BRQ_IO_Send_V2;BRQ_IO_Receive;");
}
