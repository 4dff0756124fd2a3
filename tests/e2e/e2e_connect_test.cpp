// Connecting and disconnecting through the real library and the simulated
// probe: names, sharing, reference counts, and the record callers get.
#include <climits>
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

class Connect : public E2eTest {};

const std::string NOT_CONNECTED_TEXT = "id=65535 pid=0 sid=0 handle=0";

std::string text_of(const EmuConnection& c) {
    return "id=" + std::to_string(c.id) + " pid=" + std::to_string(c.pid) +
           " sid=" + std::to_string(c.sid) + " handle=" + (c.handle ? "set" : "0");
}

}  // namespace

TEST_F(Connect, DeviceNumberReachesTheAdapterAsServiceNameAdapterNameAndImage) {
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    ASSERT_NE(nullptr, c.handle);
    ASSERT_TRUE(module_loaded(std::string("qlx770") + adapter_suffix()));
    {
        Sim sim;
        ASSERT_EQ(1u, sim.connection_count());
        qsim_connection_info info = sim.newest();
        EXPECT_STREQ("qlx770:3", info.location);
        EXPECT_STREQ("brq_io", info.adapter_name);
        EXPECT_EQ(in_bin("qlx770.bin"), info.image_path);
        EXPECT_EQ(1, info.handshakes);
        // pid is the connection's local id, sid the probe's service port 0.
        EXPECT_EQ(static_cast<uint16_t>(info.local_id), c.pid);
        EXPECT_EQ(0, c.sid);
        EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Open));
        EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Load_Application));
        // The version gate read the version once.
        EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Get_Firmware_Version));
    }
    EXPECT_EQ(3, EMU_disconnect(&c));
    // The record is the caller's: disconnect leaves it alone.
    EXPECT_EQ(0, c.id);
    EXPECT_NE(nullptr, c.handle);
    // The last reference closed the service and unloaded the adapter library.
    EXPECT_FALSE(module_loaded(std::string("qlx770") + adapter_suffix()));
}

TEST_F(Connect, EveryDeviceNumberGivesItsOwnServiceName) {
    Sim sim;
    const struct {
        int32_t number;
        const char* service;
    } rows[] = {
        {0, "qlx770:0"},
        {999999999, "qlx770:999999999"},
        {1000000000, "qlx770:1000000000"},
        {INT32_MAX, "qlx770:2147483647"},
        {-99999999, "qlx770:-99999999"},
        {INT32_MIN, "qlx770:-2147483648"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        EmuConnection c = EMU_connect(row.number);
        ASSERT_EQ(0, c.id);
        EXPECT_STREQ(row.service, sim.newest().location);
        EXPECT_EQ(3, EMU_disconnect(&c));
        EXPECT_EQ(0u, sim.connection_count());
    }
}

TEST_F(Connect, NamesDifferingInCaseShareOneServiceUntilTheLastDisconnect) {
    Sim sim;
    EmuConnection first = EMU_connect_named("\\\\.\\QLX7703", "qlx770.out");
    EmuConnection second = {};
    ASSERT_EQ(0, EMU_connect_named_ex("\\\\.\\qLx7703", "QLX770.OUT", &second));
    ASSERT_EQ(0, first.id);
    EXPECT_EQ(first.handle, second.handle);
    EXPECT_EQ(first.pid, second.pid);
    EXPECT_EQ(1u, sim.connection_count());
    EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Open));
    // The scan interface is asked for once, by the connect that opened.
    EXPECT_EQ(1u, sim.event_kind_count(QSIM_EVENT_CALL));

    EXPECT_EQ(2, EMU_disconnect(&second));
    EXPECT_EQ(1u, sim.connection_count());
    EXPECT_EQ(3, EMU_disconnect(&first));
    EXPECT_EQ(0u, sim.connection_count());
    EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Close));
    // Nothing left to match.
    EXPECT_EQ(0, EMU_disconnect(&first));

    // A new connect of the name opens the service anew.
    EmuConnection again = EMU_connect(3);
    ASSERT_EQ(0, again.id);
    EXPECT_EQ(2u, sim.entry_calls(QSIM_BRQ_IO_Open));
    EXPECT_EQ(1u, sim.connection_count());
    EXPECT_EQ(3, EMU_disconnect(&again));
}

TEST_F(Connect, SecondConnectWhoseMainNameDoesNotFitFailsAndTakesNoReference) {
    Sim sim;
    EmuConnection first = EMU_connect(3);
    ASSERT_EQ(0, first.id);
    EmuConnection second = {1, 2, 3, first.handle};
    std::string out;
    {
        StdoutCapture capture;
        EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex("\\\\.\\QLX7703", "other.out", &second));
        out = capture.text();
    }
    EXPECT_EQ("Invalid or unexpected parameter value: emuname=\\\\.\\QLX7703, mainname=other.out\n",
              out);
    EXPECT_EQ(NOT_CONNECTED_TEXT, text_of(second));
    EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Open));
    // The failed connect took no reference: one disconnect closes.
    EXPECT_EQ(3, EMU_disconnect(&first));
    EXPECT_EQ(0u, sim.connection_count());
}

TEST_F(Connect, BadArgumentsFailWithTheirLines) {
    const struct {
        const char* emuname;
        const char* mainname;
        const char* printed;
    } rows[] = {
        {nullptr, "qlx770.out", "Invalid or unexpected parameter value: emuname=(null)\n"},
        {"\\\\.\\QLX7703", nullptr, "Invalid or unexpected parameter value: mainname=(null)\n"},
        {"probe7", "qlx770.out",
         "Invalid or unexpected parameter value: emuname=probe7, mainname=qlx770.out\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.printed);
        EmuConnection c = {0, 1, 2, nullptr};
        std::string out;
        {
            StdoutCapture capture;
            EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex(row.emuname, row.mainname, &c));
            out = capture.text();
        }
        EXPECT_EQ(row.printed, out);
        EXPECT_EQ(NOT_CONNECTED_TEXT, text_of(c));
    }
    StdoutCapture capture;
    EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex("\\\\.\\QLX7703", "qlx770.out", nullptr));
    EXPECT_EQ("", capture.text());
    EXPECT_FALSE(module_loaded(std::string("qlx770") + adapter_suffix()));
}

TEST_F(Connect, AServiceNameLongerThan511CharactersIsRefused) {
    // "qlx770", a colon and a tail of 505 letters would need 512 characters.
    std::string emuname = "qlx770" + std::string(505, 'x');
    std::string shorter = "qlx770" + std::string(504, 'x');
    EmuConnection c = {};
    std::string out;
    {
        StdoutCapture capture;
        EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex(emuname.c_str(), "qlx770.out", &c));
        out = capture.text();
    }
    EXPECT_EQ("Service name longer than 511 characters: emuname=" + emuname +
                  ", mainname=qlx770.out\n",
              out);
    EXPECT_EQ(NOT_CONNECTED_TEXT, text_of(c));
    EXPECT_FALSE(module_loaded(std::string("qlx770") + adapter_suffix()));

    // 511 characters fit: "qlx770:" followed by 504 letters.
    Sim sim;
    ASSERT_EQ(0, EMU_connect_named_ex(shorter.c_str(), "qlx770.out", &c));
    // The adapter keeps the first 127 characters of the location it was given.
    EXPECT_EQ("qlx770:" + std::string(120, 'x'), sim.newest().location);
    EXPECT_EQ(3, EMU_disconnect(&c));
}

TEST_F(Connect, AnEmptyStemNamesTheWholeEmulatorName) {
    EmuConnection c = {};
    std::string out;
    {
        StdoutCapture capture;
        EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex("\\\\.\\QLX7703", ".out", &c));
        out = capture.text();
    }
    // The stem is empty, so the adapter library would be "_io...": not there.
    EXPECT_EQ(std::string("E_RPCENV_IO_ERROR(-6) No connection: Load of ") + adapter_suffix() +
                  " failed\nFailed to open i/o connection (:\\\\.\\qlx7703)\n",
              out);
}

TEST_F(Connect, DisconnectOfRecordsWithoutAConnectChangesNothing) {
    Sim sim;
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    EmuConnection local = EMU_local_interface("varpconnection", &c);
    EmuConnection none = {0, 0, 0, nullptr};
    EXPECT_EQ(0, EMU_disconnect(&local));
    EXPECT_EQ(0, EMU_disconnect(&none));
    EXPECT_EQ(0, EMU_disconnect(nullptr));
    EXPECT_EQ(1u, sim.connection_count());
    EXPECT_EQ(3, EMU_disconnect(&c));
}

TEST_F(Connect, AProbeWithoutTheScanInterfaceIsRefused) {
    EmuConnection c = {};
    std::string out;
    {
        StdoutCapture capture;
        EXPECT_EQ(EMU_ERR_CONNECT,
                  EMU_connect_named_ex("\\\\.\\QLX770_NOSCAN1", "qlx770_noscan.out", &c));
        out = capture.text();
    }
    EXPECT_EQ("Interface kelpo not exported by qlx770_noscan:1", out);
    EXPECT_EQ(NOT_CONNECTED_TEXT, text_of(c));
    // The reference was dropped and the service closed.
    EXPECT_FALSE(module_loaded(std::string("qlx770_noscan") + adapter_suffix()));
}

TEST_F(Connect, ClntCreateAsksThroughTheMostRecentConnect) {
    EXPECT_EQ(nullptr, clnt_create("echo"));  // nothing connected yet
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    EmuConnection* echo = clnt_create("echo");
    ASSERT_NE(nullptr, echo);
    EXPECT_EQ(2, echo->id);
    clnt_destroy(echo);
    EXPECT_EQ(nullptr, clnt_create("no-such-object"));
    EXPECT_EQ(3, EMU_disconnect(&c));
    // Its service closed: the lookup has nowhere to go.
    StdoutCapture quiet;
    EXPECT_EQ(nullptr, clnt_create("echo"));
}

// A probe waiting in its loader: the opening succeeds without a handshake,
// but nothing runs to answer the scan-interface lookup, so the connect fails
// quietly and closes the service again.
class LoaderState : public E2eTest {
protected:
    LoaderState() { set_environment("BRQ_LOG_MASK", "3"); }
};

TEST_F(LoaderState, OpensWithoutAHandshakeAndFailsTheScanLookup) {
    Sim sim("qlx770_loader");
    EmuConnection c = {};
    std::string out;
    {
        StdoutCapture capture;
        EXPECT_EQ(EMU_ERR_CONNECT,
                  EMU_connect_named_ex("\\\\.\\QLX770_LOADER1", "qlx770_loader.out", &c));
        out = capture.text();
    }
    EXPECT_EQ("", out);
    EXPECT_EQ(NOT_CONNECTED_TEXT, text_of(c));
    EXPECT_EQ(0u, sim.event_kind_count(QSIM_EVENT_HANDSHAKE));
    EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Get_State));
    EXPECT_EQ(0u, sim.connection_count());
    std::vector<std::string> lines = log_texts("qlx770_loader", 1);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("Opening brq_io at (qlx770_loader:1)", lines[2]);
    EXPECT_EQ("RPCENV_getpid() called", lines[3]);  // straight on to the record's ports
    EXPECT_EQ("RPCENV_disconnect() called", lines.back());
}
