// The OS refusing at every call the connect makes of it (loading the adapter
// library, finding each of its entry points), and the heap refusing each
// allocation the connect makes with a failure path of its own. Static
// layers: the OS seam and the allocator replacement below reach only a copy
// of the library linked into this executable. The simulated probe is linked
// in, so the library's load of it by name finds this very instance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "platform/file_system.h"
#include "qlx4xx_varp.h"
#include "qlx770_sim.h"
#include "support/fault_seam.h"
#include "reliability/temporary_directory.h"

using QZ_VRN::platform::OsCall;

// ------------------------------------------------- failing nothrow new
// Only the nothrow form fails on demand: it is what the library uses where
// an allocation has a failure path of its own. Every form is replaced, over
// malloc and free, so that each new pairs with its delete (the sanitizers
// check the pairing).
namespace {
std::atomic<int> nothrow_countdown{0};  // 0: never fail
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (nothrow_countdown.load() > 0 && nothrow_countdown.fetch_sub(1) == 1) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
    return operator new(size, t);
}
void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Everything written to standard output by the library while it lives,
// through a file of this test's own in the working directory.
class Stdout {
public:
    Stdout() {
        static int made = 0;
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::string("stdout_") + info->test_suite_name() + "_" + info->name() + "_" +
                std::to_string(++made);
        for (char& c : path_)
            if (c == '/') c = '_';
        saved_ = qlx_test::redirect_stdout(path_);
    }
    std::string text() {
        qlx_test::restore_stdout(saved_);
        saved_ = -1;
        std::string out = qlx_test::read_binary(path_);
        std::remove(path_.c_str());
        return out;
    }

private:
    std::string path_;
    int saved_;
};

}  // namespace


namespace {

const char* const EMUNAME = "\\\\.\\QLX7703";
const std::string FAILED = "Failed to open i/o connection (qlx770:3)\n";
const std::string IO_ERROR = "E_RPCENV_IO_ERROR(-6) No connection: ";

struct Outcome {
    int32_t result;
    std::string printed;
    EmuConnection record;
};

Outcome connect_once() {
    Outcome o;
    o.record = {1, 2, 3, nullptr};
    Stdout capture;
    o.result = EMU_connect_named_ex(EMUNAME, "qlx770.out", &o.record);
    o.printed = capture.text();
    return o;
}

// After a failure: no connection left with the probe, and a connect works.
void expect_recovered() {
    EXPECT_EQ(0u, qsim_connection_count());
    Outcome o = connect_once();
    EXPECT_EQ(0, o.result);
    EXPECT_EQ("", o.printed);
    EXPECT_EQ(3, EMU_disconnect(&o.record));
    EXPECT_EQ(0u, qsim_connection_count());
}

class OsFault : public qlx_test::OwnTemporaryDirectory {
protected:
    void SetUp() override { qsim_reset(); }
    // Where the diagnostic log of service qlx770:3 goes.
    std::filesystem::path log_path() const {
        return std::filesystem::path(scratch_.path()) / ".QZ" / "emulation" /
               "qlx770_varp.io.qlx770.3.log";
    }
};

TEST_F(OsFault, AdapterLibraryDoesNotLoad) {
    Outcome o;
    {
        qlx_test::FailOsCall fail(OsCall::load_library, 1);
        o = connect_once();
    }
    EXPECT_EQ(EMU_ERR_CONNECT, o.result);
    EXPECT_EQ(IO_ERROR + "Load of qlx770" + QZ_VRN::platform::adapter_library_suffix() +
                  " failed\n" + FAILED,
              o.printed);
    EXPECT_EQ(0xFFFF, o.record.id);
    EXPECT_EQ(nullptr, o.record.handle);
    EXPECT_EQ(0u, qsim_entry_calls(QSIM_BRQ_IO_Open));
    expect_recovered();
}

// The diagnostic log cannot be set up (no temporary directory, no log
// directory, no log file): the connect goes on without a log.
struct LogRefusalRow {
    const char* name;
    OsCall call;
};

std::ostream& operator<<(std::ostream& out, const LogRefusalRow& row) { return out << row.name; }

const LogRefusalRow LOG_REFUSAL_ROWS[] = {
    {"temporary_directory", OsCall::temp_path},
    {"log_directory", OsCall::make_directory},
    {"log_file", OsCall::open_file},
};

class LogRefusal : public OsFault, public ::testing::WithParamInterface<LogRefusalRow> {};

TEST_P(LogRefusal, ConnectWorksWithoutALog) {
    Outcome o;
    {
        qlx_test::FailOsCall fail(GetParam().call, 1, true);
        o = connect_once();
    }
    EXPECT_EQ(0, o.result);
    EXPECT_EQ("", o.printed);
    EXPECT_EQ(0, o.record.id);
    EXPECT_EQ(3, EMU_disconnect(&o.record));
    // The refusal took effect: no log file where it would be.
    EXPECT_FALSE(std::filesystem::exists(log_path()));
    expect_recovered();
}

TEST_F(OsFault, WithoutRefusalTheLogIsWritten) {
    Outcome o = connect_once();
    EXPECT_EQ(0, o.result);
    EXPECT_EQ(3, EMU_disconnect(&o.record));
    EXPECT_TRUE(std::filesystem::exists(log_path()));
}

INSTANTIATE_TEST_SUITE_P(Calls, LogRefusal, ::testing::ValuesIn(LOG_REFUSAL_ROWS),
                         [](const ::testing::TestParamInfo<LogRefusalRow>& info) {
                             return std::string(info.param.name);
                         });

// Entry point n (in binding order) missing from the adapter library.
struct MissingRow {
    const char* name;
    unsigned nth;
    int32_t result;
    std::string printed;
    bool closes;  // whether the probe sees its connection closed
};

std::ostream& operator<<(std::ostream& out, const MissingRow& row) { return out << row.name; }

const MissingRow MISSING_ROWS[] = {
    // Nothing calls these three.
    {"BRQ_Get_Version", 1, 0, "", true},
    {"BRQ_Get_Status", 2, 0, "", true},
    {"BRQ_IO_Create", 3, 0, "", true},
    {"BRQ_IO_Open", 4, EMU_ERR_CONNECT,
     IO_ERROR + "Function BRQ_IO_Open() not found\n" + FAILED, true},
    // The connection cannot be closed: the probe keeps it, the library
    // drops its side all the same.
    {"BRQ_IO_Close", 5, 0, "", false},
    // Either send entry point serves alone.
    {"BRQ_IO_Send", 6, 0, "", true},
    {"BRQ_IO_Send_V2", 7, 0, "", true},
    {"BRQ_IO_Receive_Ready", 8, 0, "", true},
    {"BRQ_IO_Receive", 9, EMU_ERR_CONNECT,
     IO_ERROR + "Function BRQ_IO_Receive() not found\n" + FAILED, true},
    // No local id: the reply port is 0, and the probe still answers.
    {"BRQ_IO_Local_Id", 10, 0, "", true},
    // No state: 0, ready.
    {"BRQ_IO_Get_State", 11, 0, "", true},
    {"BRQ_Get_Error", 12, 0, "", true},
    {"BRQ_IO_Get_Feature_Array", 13, EMU_ERR_CONNECT,
     IO_ERROR + "Function fn_BRQ_IO_Get_Feature_Array() not found\n" + FAILED, true},
    {"BRQ_IO_Load_Application", 14, EMU_ERR_CONNECT,
     IO_ERROR + "Function fn_BRQ_IO_Load_Application() not found\n" + FAILED, true},
    // No version text: the gate refuses.
    {"BRQ_IO_Get_Firmware_Version", 15, EMU_ERR_FIRMWARE_VERSION, "", true},
};

class MissingEntryPoint : public OsFault, public ::testing::WithParamInterface<MissingRow> {};

TEST_P(MissingEntryPoint, HasItsDefinedAnswer) {
    const MissingRow& row = GetParam();
    Outcome o;
    {
        qlx_test::FailOsCall fail(OsCall::find_symbol, row.nth);
        o = connect_once();
    }
    EXPECT_EQ(row.result, o.result);
    EXPECT_EQ(row.printed, o.printed);
    if (o.result == 0) {
        EXPECT_EQ(0, o.record.id);
        EXPECT_EQ(3, EMU_disconnect(&o.record));
    } else {
        EXPECT_EQ(0xFFFF, o.record.id);
        EXPECT_EQ(nullptr, o.record.handle);
    }
    EXPECT_EQ(row.closes ? 0u : 1u, qsim_connection_count());
    qsim_reset();
    expect_recovered();
}

INSTANTIATE_TEST_SUITE_P(Entries, MissingEntryPoint, ::testing::ValuesIn(MISSING_ROWS),
                         [](const ::testing::TestParamInfo<MissingRow>& info) {
                             return std::string(info.param.name);
                         });

// The nth nothrow allocation of the first connect of the process refused.
struct AllocationRow {
    const char* name;
    int nth;
    int32_t result;
    std::string printed;
};

std::ostream& operator<<(std::ostream& out, const AllocationRow& row) { return out << row.name; }

const AllocationRow ALLOCATION_ROWS[] = {
    {"connection_table_entry", 1, EMU_ERR_CONNECT, ""},
    // The diagnostic logger does without: no remembered path, or no file.
    {"log_path", 2, 0, ""},
    {"log_writer", 3, 0, ""},
    {"handle", 4, EMU_ERR_CONNECT,
     "E_RPCENV_ALLOC(-3) Memory allocation failed: Failed to allocate handle object\n" + FAILED},
    {"adapter_proxy", 5, EMU_ERR_CONNECT,
     "E_RPCENV_ALLOC(-3) Memory allocation failed: Failed to allocate IOAdapterProxy object\n" +
         FAILED},
    {"adapter_connection", 6, EMU_ERR_CONNECT,
     IO_ERROR + "Failed to allocate connection object\n" + FAILED},
};

class AllocationFault : public OsFault, public ::testing::WithParamInterface<AllocationRow> {};

TEST_P(AllocationFault, FailsTheConnectCleanly) {
    const AllocationRow& row = GetParam();
    nothrow_countdown = row.nth;
    Outcome o = connect_once();
    nothrow_countdown = 0;
    EXPECT_EQ(row.result, o.result);
    EXPECT_EQ(row.printed, o.printed);
    if (o.result == 0) {
        EXPECT_EQ(3, EMU_disconnect(&o.record));
    } else {
        EXPECT_EQ(0xFFFF, o.record.id);
        EXPECT_EQ(nullptr, o.record.handle);
    }
    expect_recovered();
}

// A probe waiting in its loader: the opening makes a loader object instead
// of the handshake. Its allocation refused fails the opening with its own
// report, and the opening closes what it opened. (The loader image's adapter library is a copy of the
// probe, a module of its own: its connections are not this instance's.)
TEST_F(OsFault, LoaderObjectAllocationRefused) {
    EmuConnection c = {1, 2, 3, nullptr};
    std::string printed;
    int32_t result = 0;
    {
        nothrow_countdown = 7;  // after entry, log path and writer, handle, proxy, connection
        Stdout capture;
        result = EMU_connect_named_ex("\\\\.\\QLX770_LOADER1", "qlx770_loader.out", &c);
        printed = capture.text();
        nothrow_countdown = 0;
    }
    EXPECT_EQ(EMU_ERR_CONNECT, result);
    EXPECT_EQ("E_RPCENV_PARAM(-10) Invalid parameter: brq_io loader object\n"
              "Failed to open i/o connection (qlx770_loader:1)\n",
              printed);
    EXPECT_EQ(nullptr, c.handle);
    // Once the heap gives, the opening succeeds; nothing in the loader
    // answers the scan-interface lookup, so the connect fails quietly, as
    // it always does for a probe in its loader, and closes the service.
    c = {1, 2, 3, nullptr};
    {
        Stdout again;
        EXPECT_EQ(EMU_ERR_CONNECT,
                  EMU_connect_named_ex("\\\\.\\QLX770_LOADER1", "qlx770_loader.out", &c));
        EXPECT_EQ("", again.text());
    }
    EXPECT_EQ(nullptr, c.handle);
}

INSTANTIATE_TEST_SUITE_P(Steps, AllocationFault, ::testing::ValuesIn(ALLOCATION_ROWS),
                         [](const ::testing::TestParamInfo<AllocationRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
