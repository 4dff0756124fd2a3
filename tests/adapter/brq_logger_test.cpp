// The logger's own rules, on a logger and connection of the test's own.
#include <gtest/gtest.h>

#include "adapter/brq_logger.h"
#include "adapter/io_connection.h"
#include "support/log_files.h"

using QZ_VRN::BRQ::BRQ_Logger;
using QZ_VRN::BRQ::BRQ_Logger_Dummy;
using QZ_VRN::BRQ::IOConnectionLogfile;
using qlx_test::expect_log_lines;
using qlx_test::opening_lines;
using qlx_test::plus;
using qlx_test::read_binary;
using qlx_test::ScratchDirectory;

TEST(BrqLogger, StartsDisabledWithTheErrorMask) {
    IOConnectionLogfile connection(nullptr, nullptr, 3);
    BRQ_Logger logger(&connection, 1024);
    EXPECT_FALSE(logger.IsEnabled());
    EXPECT_EQ(logger.GetMask(), 1u);
    // The filter comes before the check for an open log, so a disabled logger answers 0 even
    // though nothing was opened.
    EXPECT_EQ(logger.Error("nothing"), 0) << "disabled: filtered, not an error";
    logger.SetEnabled(true);
    // The default mask 1 lets errors through, so this call gets past the filter and meets the
    // closed log.
    EXPECT_EQ(logger.Error("x"), -7) << "enabled but not open";
    EXPECT_EQ(logger.Close(), -7);
}

TEST(BrqLogger, OpenTwiceIsRefusedAndCloseClosesTheConnection) {
    ScratchDirectory scratch;
    const std::string file = scratch.file("log.txt");
    // Outside the inner block, so that its state can be checked after both loggers are gone.
    IOConnectionLogfile connection(nullptr, nullptr, 3);
    {
        BRQ_Logger logger(&connection, 1024);
        ASSERT_EQ(logger.Open(file.c_str(), -1), 0);
        EXPECT_EQ(logger.Open(file.c_str(), -1), -3);
        logger.SetEnabled(true);
        // The default mask holds only the error bit; without the trace bit the calls to Trace
        // below would be filtered and prove nothing.
        logger.SetMask(BRQ_Logger::MASK_ERROR | BRQ_Logger::MASK_TRACE);
        EXPECT_EQ(logger.Trace("a %d", 1), 0);
        EXPECT_EQ(logger.Close(), 0);
        EXPECT_FALSE(connection.IsOpen());
        // The logger stays enabled and the mask still allows traces, so this is the -7 of a closed
        // log and not the 0 of a filtered call.
        EXPECT_EQ(logger.Trace("after close"), -7);
        // A connection opened by someone else is refused to a second opener.
        ASSERT_EQ(connection.Open(file.c_str(), -1), 0);
        BRQ_Logger other(&connection, 1024);
        // This logger never opened the connection successfully, so its destructor must leave the
        // connection alone.
        EXPECT_EQ(other.Open(file.c_str(), -1), -3) << "-10 from the connection";
    }
    EXPECT_TRUE(connection.IsOpen()) << "only the logger that opened it closes it";
    connection.Close();
}

TEST(BrqLogger, DestructionClosesWhatTheLoggerOpened) {
    ScratchDirectory scratch;
    IOConnectionLogfile connection(nullptr, nullptr, 3);
    {
        // No Close is called in this block; the closing checked below can only come from the
        // destructor.
        BRQ_Logger logger(&connection, 1024);
        ASSERT_EQ(logger.Open(scratch.file("log.txt").c_str(), -1), 0);
    }
    EXPECT_FALSE(connection.IsOpen());
}

TEST(BrqLogger, ASmallRecordSizeCutsTheText) {
    ScratchDirectory scratch;
    const std::string file = scratch.file("log.txt");
    IOConnectionLogfile connection(nullptr, nullptr, 3);
    // A record size of 8 leaves room for six characters of text: "0123456789" is written as
    // "012345".
    BRQ_Logger logger(&connection, 8);
    ASSERT_EQ(logger.Open(file.c_str(), -1), 0);
    logger.SetEnabled(true);
    // Cutting the text is not an error, so the result is still 0.
    EXPECT_EQ(logger.Error("%s", "0123456789"), 0);
    // An empty text is not skipped; it gives a line with nothing after the "@".
    EXPECT_EQ(logger.Error("%s", ""), 0);
    expect_log_lines(read_binary(file), plus(opening_lines(), {"    E @012345", "    E @"}));
}

TEST(BrqLogger, TheDummyDoesNothingAndKeepsItsSettings) {
    BRQ_Logger_Dummy dummy;
    EXPECT_EQ(dummy.Open("anything", 0), 0);
    dummy.SetEnabled(true);
    dummy.SetMask(7);
    // Both setters above were ignored: the dummy still reports disabled, and its mask is 1 and not
    // 7.
    EXPECT_FALSE(dummy.IsEnabled());
    EXPECT_EQ(dummy.GetMask(), 1u);
    EXPECT_EQ(dummy.Trace("x"), 0);
    EXPECT_EQ(dummy.Error(nullptr), 0);
    EXPECT_EQ(dummy.Debug("x"), 0);
    EXPECT_EQ(dummy.Close(), 0);
}

namespace {
// A factory that answers with a chosen code and makes no buffer.
class RefusingFactory : public QZ_VRN::BRQ::IOMemoryFactory {
public:
    // Returned unchanged by Allocate. The test sets it anew for each row while the connection
    // keeps using the same factory object.
    int32_t code = 0;
    int32_t Allocate(QZ_VRN::BRQ::IOBuffer** out, uint32_t) override {
        // Cleared for each code, 0 included; that is how the row "success without a record" comes
        // about.
        if (out) *out = nullptr;
        return code;
    }
};
}  // namespace

TEST(BrqLogger, FactoryFailuresAreTranslatedTwice) {
    ScratchDirectory scratch;
    RefusingFactory factory;
    // The connection is given the factory's address, so the factory is declared first and
    // destroyed after it.
    IOConnectionLogfile connection(nullptr, &factory, 3);
    BRQ_Logger logger(&connection, 1024);
    ASSERT_EQ(logger.Open(scratch.file("log.txt").c_str(), -1), 0);
    logger.SetEnabled(true);
    // Each row follows one code through two layers. For example, -4 from the factory becomes -11
    // at the connection and -5 at the logger. The 7 is treated like -1: it gives -1 and then -10.
    struct Case {
        int32_t factory;
        int32_t connection;
        int32_t logger;
    } cases[] = {
        {0, 0, -1},  // success without a record
        {-1, -1, -10}, {-2, -2, -9}, {-3, -4, -1}, {-4, -11, -5}, {7, -1, -10},
    };
    for (const Case& row : cases) {
        factory.code = row.factory;
        QZ_VRN::BRQ::IOBuffer* buffer = nullptr;
        // The connection is asked directly first, to pin down the middle code; Error then takes
        // the whole path with the same factory answer.
        EXPECT_EQ(connection.AllocateBuffer(&buffer, 16), row.connection) << row.factory;
        EXPECT_EQ(logger.Error("x"), row.logger) << row.factory;
    }
    // None of the failed calls may leave a partial record, so the file holds just the lines
    // written at opening.
    expect_log_lines(read_binary(scratch.file("log.txt")), opening_lines());
}
