// Interfaces of the probe and of the library, and the probe's properties.
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// A device 3 connection is open around each test body. The fatal assertion in SetUp keeps the body
// from running without one, but googletest still calls TearDown, so a failed connect also shows up
// there. A successful disconnect returns the device number, 3.
class Interfaces : public E2eTest {
protected:
    void SetUp() override {
        connection_ = EMU_connect(3);
        ASSERT_EQ(0, connection_.id);
    }
    void TearDown() override { EXPECT_EQ(3, EMU_disconnect(&connection_)); }
    EmuConnection connection_ = {};
};

// The expected result is the order of the asked name against "firmware_version": 0 for a match, -1
// when it sorts before, 1 when after. 'F' (0x46) lies below 'f' (0x66), hence -1 for the
// capitalised name.
struct PropertyRow {
    const char* name;
    int32_t result;
    const char* value;
};

}  // namespace

TEST_F(Interfaces, PropertiesByExactName) {
    const PropertyRow rows[] = {
        {"firmware_version", 0, "QLX770 firmware 1.0.0.6"},
        {"Firmware_version", -1, ""},   // sorts before: capitals come first
        {"hardware", 1, ""},            // sorts after
        {"firmware_versions", 1, ""},
        {"", -1, ""},
    };
    for (const PropertyRow& row : rows) {
        SCOPED_TRACE(row.name);
        char value[128];
        // Filled afresh for each row, so an expected empty string shows that the mismatch itself
        // cleared the buffer.
        std::strcpy(value, "stale");
        EXPECT_EQ(row.result, EMU_get_property(row.name, value, &connection_));
        EXPECT_STREQ(row.value, value);
    }
}

TEST_F(Interfaces, PropertyFailuresAreReportedAndNeverZero) {
    char value[128];
    std::strcpy(value, "stale");
    std::string out;
    // The results are kept in locals and checked after the capture has ended, so that a failing
    // check prints to the real standard output and not into the captured text.
    int32_t null_name, null_record, local_record;
    {
        StdoutCapture capture;
        null_name = EMU_get_property(nullptr, value, &connection_);
        EXPECT_STREQ("stale", value);  // untouched
        null_record = EMU_get_property("firmware_version", value, nullptr);
        // A record of a local object is refused with the same code as a null record, -2, but with
        // a message of its own.
        EmuConnection local = EMU_local_interface("varpconnection", &connection_);
        local_record = EMU_get_property("firmware_version", value, &local);
        out = capture.text();
    }
    EXPECT_EQ(-4, null_name);
    EXPECT_EQ(-2, null_record);
    EXPECT_EQ(-2, local_record);
    EXPECT_STREQ("", value);
    EXPECT_EQ("E_RPCENV_NULL(-4) Null parameter: Null parameter passed to RPCENV_Get_Property\n"
              "E_RPCENV_FILEHANDLE(-2) Invalid file handle: NULL handle\n"
              "E_RPCENV_FILEHANDLE(-2) Invalid file handle: record of a local object "
              "(EMU_LOCAL_HANDLE)\n",
              out);
}

TEST_F(Interfaces, ProbeInterfacesByName) {
    Sim sim;
    // The last argument does not affect the id here: other tests pass 0 and also get 2 for "echo".
    EmuConnection echo = EMU_load_interface("echo", &connection_, 12345);
    EXPECT_EQ(2, echo.id);
    EXPECT_EQ(connection_.pid, echo.pid);
    EXPECT_EQ(connection_.sid, echo.sid);
    EXPECT_EQ(connection_.handle, echo.handle);

    // A call through the interface record reaches the interface.
    uint32_t in = 0xCAFE0001, out_value = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &in, xdr_u_int, &out_value, 25));
    EXPECT_EQ(in, out_value);

    std::string out;
    EmuConnection missing;
    {
        StdoutCapture capture;
        missing = EMU_load_interface("nosuch", &connection_, 0);
        out = capture.text();
    }
    // The message carries no newline, unlike the E_RPCENV lines.
    EXPECT_EQ("Interface nosuch not exported by qlx770:3", out);
    // A failed lookup still hands back the pid and handle of the connection it was given, so
    // callers have to test the id for 0xFFFF and not the handle for null.
    EXPECT_EQ(0xFFFF, missing.id);
    EXPECT_EQ(connection_.pid, missing.pid);
    EXPECT_EQ(connection_.handle, missing.handle);
}

TEST_F(Interfaces, LookupsWithoutAnOpenServiceFailQuietly) {
    Sim sim;
    // Taken after SetUp, because connecting sends messages of its own; the comparison at the end
    // then covers just the lookups below.
    uint32_t sent_before = sim.sent_count();
    // The id of 0 looks like a good record, so it is the null handle that makes the lookups fail.
    // The odd pid 7 shows up again in the result, which proves that the fields were carried over.
    EmuConnection none = {0, 7, 8, nullptr};
    EmuConnection local = EMU_local_interface("varpconnection", &connection_);
    StdoutCapture capture;
    EmuConnection a = EMU_load_interface("echo", nullptr, 0);
    EmuConnection b = EMU_load_interface("echo", &none, 0);
    EmuConnection c = EMU_load_interface("echo", &local, 0);
    EmuConnection d = EMU_local_interface("varpconnection", nullptr);
    EmuConnection e = EMU_local_interface("varpconnection", &none);
    EXPECT_EQ("", capture.text());
    EXPECT_EQ(0xFFFF, a.id);
    EXPECT_EQ(nullptr, a.handle);
    EXPECT_EQ(0xFFFF, b.id);
    EXPECT_EQ(7, b.pid);
    EXPECT_EQ(0xFFFF, c.id);
    EXPECT_EQ(EMU_LOCAL_HANDLE, c.handle);
    EXPECT_EQ(0xFFFF, d.id);
    EXPECT_EQ(0xFFFF, e.id);
    EXPECT_EQ(sent_before, sim.sent_count());
}

TEST_F(Interfaces, LocalServicesByName) {
    EmuConnection local = EMU_local_interface("varpconnection", &connection_);
    EXPECT_EQ(0, local.id);
    EXPECT_EQ(connection_.pid, local.pid);
    EXPECT_EQ(connection_.sid, local.sid);
    EXPECT_EQ(EMU_LOCAL_HANDLE, local.handle);
    // Local names are matched with case. The failed lookup keeps the local handle, so once more
    // the id alone tells failure from success.
    EmuConnection unknown = EMU_local_interface("VarpConnection", &connection_);
    EXPECT_EQ(0xFFFF, unknown.id);
    EXPECT_EQ(EMU_LOCAL_HANDLE, unknown.handle);
    EXPECT_EQ(0, EMU_getVEXAid());
}
