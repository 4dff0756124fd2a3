// The exception's texts, the reporter's two outputs and the guard.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "adapter/brq_logger.h"
#include "support/log_files.h"
#include "rpcenv/rpcenv_exception.h"

using QZ_VRN::RpcenvException;
using QZ_VRN::RPCENV_ReportException;
using qlx_test::expect_log_lines;
using qlx_test::LogDirectory;
using qlx_test::opening_lines;
using qlx_test::plus;
using qlx_test::read_binary;

// The expected text is the code's name, the number in brackets and a fixed message; an extra text
// follows after a colon and a space. A null extra and an empty one (-10) both leave the colon out.
// Codes outside -10 to -1 read UNKNOWN but keep their own number, down to the lowest int32_t.
TEST(RpcenvException, TextNamesTheCodeAndItsMessage) {
    struct Case {
        int32_t code;
        const char* extra;
        const char* text;
    } cases[] = {
        {-1, nullptr, "E_RPCENV_FAIL(-1) Operation failed"},
        {-2, nullptr, "E_RPCENV_FILEHANDLE(-2) Invalid file handle"},
        {-3, "Failed to allocate handle object",
         "E_RPCENV_ALLOC(-3) Memory allocation failed: Failed to allocate handle object"},
        {-4, nullptr, "E_RPCENV_NULL(-4) Null parameter"},
        {-5, nullptr, "E_RPCENV_CONN(-5) No connection"},
        {-6, "Load of qlx770_io.dll failed",
         "E_RPCENV_IO_ERROR(-6) No connection: Load of qlx770_io.dll failed"},
        {-7, nullptr, "E_RPCENV_CONNECT(-7) Connect failed"},
        {-8, nullptr, "E_RPCENV_CONF(-8) Failed to read configuration variables"},
        {-9, "initialize failed", "E_RPCENV_DEVICE(-9) Invalid device state: initialize failed"},
        {-10, "", "E_RPCENV_PARAM(-10) Invalid parameter"},
        {0, nullptr, "UNKNOWN(0) unknown error occured"},
        {-11, nullptr, "UNKNOWN(-11) unknown error occured"},
        {1, "x", "UNKNOWN(1) unknown error occured: x"},
        {-2147483647 - 1, nullptr, "UNKNOWN(-2147483648) unknown error occured"},
    };
    for (const Case& row : cases) {
        RpcenvException e("rpcenv", 42, row.code, row.extra);
        EXPECT_STREQ(e.what(), row.text);
        EXPECT_STREQ(e.location(), "rpcenv(42)");
        EXPECT_EQ(e.code(), row.code);
    }
}

// A null file drops the whole location, line included, while a negative line is printed with its
// sign.
TEST(RpcenvException, WithoutAFileTheLocationIsEmpty) {
    RpcenvException e(nullptr, 7, -5, nullptr);
    EXPECT_STREQ(e.location(), "");
    RpcenvException negative("rpcenv", -3, -5, nullptr);
    EXPECT_STREQ(negative.location(), "rpcenv(-3)");
}

TEST(RpcenvException, CopiesCarryEverything) {
    RpcenvException original("rpcenv", 9, -6, "adapter said no");
    RpcenvException copy(original);
    // Reading through the base class proves that what() is overridden, which handlers of
    // std::exception depend on.
    const std::exception& base = copy;
    EXPECT_STREQ(base.what(), "E_RPCENV_IO_ERROR(-6) No connection: adapter said no");
    EXPECT_STREQ(copy.location(), "rpcenv(9)");
    EXPECT_EQ(copy.code(), -6);
    // This compares the two pointers, not the characters: a copy sharing the original's buffer
    // would fail here.
    EXPECT_NE(copy.what(), original.what()) << "the copy owns its own text";
}

TEST(RpcenvException, RaiseUsesTheEnvironmentsOwnFileName) {
    try {
        RPCENV_RAISE(QZ_VRN::E_RPCENV_FILEHANDLE, nullptr);
        FAIL() << "nothing thrown";
    } catch (const RpcenvException& e) {
        // The raise stands three lines above this one, so adding or removing a line in between
        // needs a new offset. The expected name is "rpcenv", not this test's file name.
        EXPECT_EQ(std::string(e.location()), "rpcenv(" + std::to_string(__LINE__ - 3) + ")");
        EXPECT_EQ(e.code(), -2);
    }
}

// The first argument decides on standard output only: the third report passes false, so it is
// absent from the captured text but still present in the log.
TEST(RpcenvReport, WritesTheLogLineAndTheStandardOutputLine) {
    LogDirectory dir;
    // The logger's name picks the log file: "report:1" ends up in the file read below, with the
    // colon turned into a dot.
    QZ_VRN::BRQ::GetLogger("report:1");
    testing::internal::CaptureStdout();
    RPCENV_ReportException(true, RpcenvException("rpcenv", 120, -2, nullptr));
    RPCENV_ReportException(true, RpcenvException(nullptr, 0, -9, "initialize failed"));
    RPCENV_ReportException(false, RpcenvException("rpcenv", 5, -10, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "E_RPCENV_FILEHANDLE(-2) Invalid file handle\n"
              "E_RPCENV_DEVICE(-9) Invalid device state: initialize failed\n");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.report.1.log")),
                     plus(opening_lines(),
                          {"    E @rpcenv(120) E_RPCENV_FILEHANDLE(-2) Invalid file handle",
                           // no location: the line starts with the separating space
                           "    E @ E_RPCENV_DEVICE(-9) Invalid device state: initialize failed",
                           "    E @rpcenv(5) E_RPCENV_PARAM(-10) Invalid parameter"}));
}

// The limit concerns the log alone. Of 1002 reports, those with i from 0 to 999 are logged; 1000
// and 1001 appear only on standard output. The exact comparison needs the count to start at zero
// here, since reports counted earlier would bring the cut forward.
TEST(RpcenvReport, OnlyTheFirstThousandReachTheLog) {
    LogDirectory dir;
    QZ_VRN::BRQ::GetLogger("many:1");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1002; ++i)
        RPCENV_ReportException(true, RpcenvException("rpcenv", i, -5, nullptr));
    std::string out = testing::internal::GetCapturedStdout();

    std::string expected_out;
    std::vector<std::string> lines = opening_lines();
    for (int i = 0; i < 1002; ++i) {
        expected_out += "E_RPCENV_CONN(-5) No connection\n";
        if (i < 1000)
            lines.push_back("    E @rpcenv(" + std::to_string(i) + ") E_RPCENV_CONN(-5) No connection");
    }
    EXPECT_EQ(out, expected_out);
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.many.1.log")), lines);
}

// The guard runs the callable and passes its result through. A RpcenvException is reported and
// replaced by the first argument, here 0.
TEST(RpcenvGuard, ReportsAndReturnsTheFailureValue) {
    testing::internal::CaptureStdout();
    // The lambda has no return statement, so its int return type must be written out for the guard
    // to have a value type.
    int result = QZ_VRN::rpcenv_guard(0, []() -> int { RPCENV_RAISE(QZ_VRN::E_RPCENV_CONN, "gone"); });
    int fine = QZ_VRN::rpcenv_guard(-1, [] { return 5; });
    // A single line for two guarded calls shows that the successful one prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E_RPCENV_CONN(-5) No connection: gone\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fine, 5);
    // Other exception types are not turned into the failure value; they reach the caller.
    EXPECT_THROW(QZ_VRN::rpcenv_guard(0, []() -> int { throw std::logic_error("other"); }),
                 std::logic_error);
}
