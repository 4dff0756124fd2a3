// The Wireshark dissector (tools/wireshark/qlx_varp.lua) on a session
// captured through the shipped library and the simulated probe, run by
// tshark in two passes; its JSON is parsed and each field checked: the
// handshake, the client id, a call and its reply with their links and the
// round-trip time, the probe's call to the host and the host's reply, and the
// channel's data, flow-control and reset messages.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"

using namespace e2e;
using nlohmann::json;

namespace {

// A packet's qlx_varp fields, however deep in the tree: name -> values.
typedef std::map<std::string, std::vector<std::string>> Fields;

// Walks one packet's tree and files each string under its own key, whatever the depth. Values of
// the same name gather in one list, so two words in a message give two entries under one name.
// Numbers, booleans, nulls and arrays directly inside arrays are passed over.
void collect(const json& node, Fields& fields) {
    if (!node.is_object()) return;
    for (auto it = node.begin(); it != node.end(); ++it) {
        const json& value = it.value();
        if (value.is_string()) {
            fields[it.key()].push_back(value.get<std::string>());
        } else if (value.is_array()) {
            for (const json& item : value) {
                if (item.is_string()) fields[it.key()].push_back(item.get<std::string>());
                else collect(item, fields);
            }
        } else {
            collect(value, fields);
        }
    }
}

// Runs a shell command and returns what it wrote to standard output. The exit status is dropped
// and a failed popen gives an empty string, so the caller has to judge the text itself.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Each test gets a fresh capture: SetUp runs a session, has tshark dissect it and turns every
// packet into one entry of frames_. The tests then look frames up with find() and read them with
// field() and all(), using tshark's frame numbers, which start at 1.
class Dissector : public E2eTest {
protected:
    void SetUp() override {
        const std::string capture = scratch_.file("traffic.pcapng");
        // The capture path must be set before the session runs, as the session's traffic is what
        // gets recorded.
        set_environment("BRQ_CAPTURE", capture.c_str());
        // A fatal failure inside a helper only leaves that helper; the macro makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(run_session());
        // The second pass (-2) is needed for reply_in, which points from a call to a later frame.
        // Repeated fields become one key with an array of values, where a JSON parser would
        // otherwise keep just one of them. Error output is discarded so that the text is JSON
        // alone.
        std::string text = run(std::string("'") + QLX_TSHARK + "' -X 'lua_script:" QLX_DISSECTOR
                               "' -2 -r '" + capture + "' -T json --no-duplicate-keys 2>/dev/null");
        // Parsing without exceptions turns bad or empty output into a value that is not an array,
        // and the next check then shows the start of the text.
        json packets = json::parse(text, nullptr, false);
        ASSERT_TRUE(packets.is_array()) << text.substr(0, 2000);
        for (const json& packet : packets) {
            const json& layers = packet["_source"]["layers"];
            // Every packet must add an entry: skipping one would shift the later frames away from
            // their numbers.
            ASSERT_TRUE(layers.contains("qlx_varp")) << "frame without the dissector's tree";
            Fields fields;
            collect(layers["qlx_varp"], fields);
            frames_.push_back(fields);
        }
    }

    void run_session() { run_every_kind_of_message(sim_); }

    // The one value of a field in frame number (1-based); "" when absent.
    std::string field(size_t frame, const std::string& name) const {
        const Fields& fields = frames_.at(frame - 1);
        auto it = fields.find("qlx_varp." + name);
        // A field with several values also gives "", so repeated fields such as xdr.word are read
        // with all().
        if (it == fields.end() || it->second.size() != 1) return "";
        return it->second[0];
    }
    std::vector<std::string> all(size_t frame, const std::string& name) const {
        auto it = frames_.at(frame - 1).find("qlx_varp." + name);
        return it == frames_.at(frame - 1).end() ? std::vector<std::string>() : it->second;
    }
    // The first frame at or after from whose field has that value; 0 for none.
    size_t find(const std::string& name, const std::string& value, size_t from = 1) const {
        // Callers must rule out the result 0 before using it, since frame 0 makes at() throw.
        for (size_t i = from; i <= frames_.size(); ++i)
            if (field(i, name) == value) return i;
        return 0;
    }

    Sim sim_;
    std::vector<Fields> frames_;
};

}  // namespace

TEST_F(Dissector, TheHandshakeOpensTheCapture) {
    ASSERT_GE(frames_.size(), 2u);
    EXPECT_EQ("16", field(1, "header_length"));
    EXPECT_EQ("1", field(1, "version"));
    EXPECT_EQ("0", field(1, "direction"));
    EXPECT_EQ("0", field(1, "type"));
    EXPECT_EQ("4", field(1, "length"));
    EXPECT_EQ("0xeccceccc", field(1, "handshake.request"));
    EXPECT_EQ("1", field(2, "direction"));
    EXPECT_EQ("1", field(2, "type"));
    EXPECT_EQ("0x00c1d000", field(2, "handshake.client_id"));
}

// Starts from the echo call, follows reply_in to its reply and comes back through call_in. Both
// must carry the same sequence number and the same word, 5, because echo returns its argument.
TEST_F(Dissector, ACallAndItsReplyPointAtEachOther) {
    size_t call = find("call.object", "2");
    ASSERT_NE(0u, call) << "the echo call";
    EXPECT_EQ("0", field(call, "direction"));
    EXPECT_EQ("0x00c1d000", field(call, "client_id"));
    EXPECT_EQ("0", field(call, "call.method"));
    EXPECT_EQ("1", field(call, "rpc.direction"));
    // 0x0051 is 81 in decimal, and the reply below arrives with exactly that type: the call names
    // the port its answer is sent to.
    EXPECT_EQ("0x0051", field(call, "call.reply_port"));
    EXPECT_EQ(std::vector<std::string>{"0x00000005"}, all(call, "xdr.word"));
    const std::string sequence = field(call, "call.sequence");
    ASSERT_FALSE(sequence.empty());

    size_t reply = std::stoul(field(call, "reply_in"));
    // The frame number comes from the dissector, so it is checked against the range before it is
    // used as an index.
    ASSERT_GT(reply, call);
    ASSERT_LE(reply, frames_.size());
    EXPECT_EQ("1", field(reply, "direction"));
    EXPECT_EQ("81", field(reply, "type"));
    EXPECT_EQ("2", field(reply, "rpc.direction"));
    EXPECT_EQ("0", field(reply, "reply.status"));
    EXPECT_EQ("OK", field(reply, "reply.status_text"));
    EXPECT_EQ(sequence, field(reply, "reply.sequence"));
    EXPECT_EQ(std::to_string(call), field(reply, "call_in"));
    EXPECT_FALSE(field(reply, "round_trip").empty());
    EXPECT_GE(std::stod(field(reply, "round_trip")), 0.0);
    EXPECT_EQ(std::vector<std::string>{"0x00000005"}, all(reply, "xdr.word"));

    // The lookup of "echo" before it: a counted string in its arguments.
    size_t lookup = find("xdr.string", "echo");
    ASSERT_NE(0u, lookup);
    EXPECT_EQ("0", field(lookup, "call.object"));
    EXPECT_EQ("2", field(lookup, "call.method"));
    EXPECT_FALSE(field(lookup, "reply_in").empty());
}

// The roles are swapped here, with the call travelling in direction 1 and the reply in direction
// 0. The host answers object 25 with an error status, so this also covers the link to a failed
// reply.
TEST_F(Dissector, TheProbesCallToTheHostIsLinkedToTheHostsReply) {
    size_t probe_call = find("call.object", "25");
    ASSERT_NE(0u, probe_call);
    EXPECT_EQ("1", field(probe_call, "direction"));
    size_t host_reply = std::stoul(field(probe_call, "reply_in"));
    EXPECT_EQ("0", field(host_reply, "direction"));
    EXPECT_EQ("1", field(host_reply, "reply.status"));
    EXPECT_EQ("Bad object handle", field(host_reply, "reply.status_text"));
    EXPECT_EQ(std::to_string(probe_call), field(host_reply, "call_in"));
}

TEST_F(Dissector, EveryLinkGoesBothWays) {
    size_t links = 0;
    for (size_t frame = 1; frame <= frames_.size(); ++frame) {
        std::string reply = field(frame, "reply_in");
        // Replies, channel messages and the handshake have no reply_in and are passed over.
        if (reply.empty()) continue;
        ++links;
        EXPECT_EQ(std::to_string(frame), field(std::stoul(reply), "call_in")) << "frame " << frame;
    }
    // Without a minimum the test would pass on a capture in which no link was found at all.
    EXPECT_GE(links, 4u);
}

TEST_F(Dissector, ChannelMessages) {
    size_t flow = find("channel.kind", "flow control");
    ASSERT_NE(0u, flow);
    EXPECT_EQ("on", field(flow, "channel.flow"));
    EXPECT_EQ("0xffffffff", field(flow, "channel.word2"));
    EXPECT_EQ("0xe0ff", field(flow, "channel.marker"));

    size_t data = find("channel.kind", "data");
    ASSERT_NE(0u, data);
    EXPECT_EQ("0x00c1d000", field(data, "client_id"));
    EXPECT_EQ("5", field(data, "channel.data_length"));
    EXPECT_EQ("0x00000001", field(data, "channel.word1"));
    EXPECT_EQ("0x00000002", field(data, "channel.word2"));
    EXPECT_EQ("0x00000003", field(data, "channel.word3"));
    EXPECT_EQ("0x00000000", field(data, "channel.spare"));
    EXPECT_EQ("68:65:6c:6c:6f", field(data, "channel.payload"));
    // 4 bytes of client id, 20 of header, 5 of payload and 3 of fill make 32.
    EXPECT_EQ("32", field(data, "length")) << "client id, header, payload and fill";

    // The search starts at the data frame, so the reset has to come after it in the capture.
    size_t reset = find("channel.kind", "reset", data);
    ASSERT_NE(0u, reset);
    EXPECT_EQ("0x00000005", field(reset, "channel.word1"));
}
