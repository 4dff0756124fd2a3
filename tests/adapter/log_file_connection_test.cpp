// The log file connection and its record factory, on a connection of the
// test's own (the static one belongs to the diagnostic logger).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "adapter/io_connection.h"
#include "common/source/source_utilities/uPrint.h"
#include "support/log_files.h"

using QZ_VRN::BRQ::IOBUFFER_MAGIC;
using QZ_VRN::BRQ::IOBuffer;
using QZ_VRN::BRQ::IOConnectionLogfile;
using QZ_VRN::BRQ::IOMemoryFactory;
using qlx_test::expect_log_lines;
using qlx_test::opening_lines;
using qlx_test::plus;
using qlx_test::read_binary;
using qlx_test::ScratchDirectory;

namespace {
// A record as the logger builds it: the bytes given, terminator included.
IOBuffer* record(IOConnectionLogfile& connection, const std::string& bytes_with_nul) {
    IOBuffer* buffer = nullptr;
    // 1024 bytes is also the most a test may pass in, because the copy below does not check the
    // size.
    EXPECT_EQ(connection.AllocateBuffer(&buffer, 1024), 0);
    std::memcpy(buffer->data, bytes_with_nul.data(), bytes_with_nul.size());
    // The length counts the terminator when the caller supplied one. Tests that leave it out do so
    // to build a malformed record.
    buffer->length = static_cast<uint32_t>(bytes_with_nul.size());
    return buffer;
}
}  // namespace

TEST(LogFileConnection, EachRecordBecomesOneLineOfItsType) {
    ScratchDirectory scratch;
    const std::string file = scratch.file("log.txt");
    // Created without a file name, so the name has to come with Open.
    IOConnectionLogfile connection(nullptr, nullptr, 3);
    ASSERT_EQ(connection.Open(file.c_str(), -1), 0);
    expect_log_lines(read_binary(file), opening_lines());

    // The first byte picks the line type and is removed: 'M' and 'D' give an M line, 'E' an E
    // line. An unknown byte such as 'X' also gives an M line but stays in the text. A trailing
    // newline is dropped, percent signs are plain text, and anything after the first terminator is
    // ignored.
    struct Case {
        std::string record;
        std::string line;
    } cases[] = {
        {std::string("MRPCENV_GetBuf() called\n", 25) + '\0', "M     @RPCENV_GetBuf() called"},
        {std::string("Efailed") + '\0', "    E @failed"},
        {std::string("Ddetail") + '\0', "M     @detail"},
        {std::string("Xother") + '\0', "M     @Xother"},
        {std::string("M100%s %d %n") + '\0', "M     @100%s %d %n"},
        {std::string("Mcut") + '\0' + "after", "M     @cut"},
    };
    std::vector<std::string> lines = opening_lines();
    for (const Case& row : cases) {
        // A successful Write takes the buffer over, so the test does not release it.
        EXPECT_EQ(connection.Write(record(connection, row.record)), 0) << row.line;
        lines.push_back(row.line);
    }
    // The file is read while the connection is still open, so each line must have reached it by
    // the time Write returns.
    expect_log_lines(read_binary(file), lines);
    EXPECT_EQ(connection.Close(), 0);
    // Closing a connection that is no longer open is reported, not ignored.
    EXPECT_EQ(connection.Close(), -3);
}

TEST(LogFileConnection, OpenTwiceKeepsTheFirstWriter) {
    ScratchDirectory scratch;
    // The name given here is used when Open is passed none.
    IOConnectionLogfile connection(scratch.file("first.txt").c_str(), nullptr, 3);
    ASSERT_EQ(connection.Open(nullptr, 0), 0);
    void* first = nullptr;
    EXPECT_EQ(connection.GetHandle(&first), 0);
    EXPECT_NE(first, nullptr);
    // Refused with -10 while a writer is open. The handle stays the same and the second file is
    // not even created.
    EXPECT_EQ(connection.Open(scratch.file("second.txt").c_str(), 0), -10);
    void* again = nullptr;
    connection.GetHandle(&again);
    EXPECT_EQ(again, first);
    EXPECT_EQ(connection.GetHandle(nullptr), -2);
    EXPECT_FALSE(std::ifstream(scratch.file("second.txt")).good());
    // Closed and opened again under a new name: a fresh file with its two lines.
    EXPECT_EQ(connection.Close(), 0);
    connection.GetHandle(&again);
    // Close has to clear the handle, so that nobody is given a writer that is gone.
    EXPECT_EQ(again, nullptr);
    ASSERT_EQ(connection.Open(scratch.file("second.txt").c_str(), 0), 0);
    expect_log_lines(read_binary(scratch.file("second.txt")), opening_lines());
}

TEST(LogFileConnection, StdioWritesTheDefaultTraceFileAndStandardOutput) {
    ScratchDirectory scratch;
    // The default trace file lands in the current directory: use the scratch one.
    const auto saved = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back before any check can
    // end the test.
    std::filesystem::current_path(scratch.path());
    testing::internal::CaptureStdout();
    {
        // The inner block destroys the connection before the captured output and the trace file
        // are looked at.
        IOConnectionLogfile connection("stdio", nullptr, 0);
        ASSERT_EQ(connection.Open(nullptr, 0), 0);
        EXPECT_EQ(connection.Write(record(connection, std::string("Ehello") + '\0')), 0);
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(saved);
    // The record line has no '@', so no stamp is expected in it. This connection is built with 0
    // as its last argument, where the tests with stamped records pass 3.
    const std::vector<std::string> lines = {"M      QLX770v2 Logfile", "M     @", "    E  hello"};
    expect_log_lines(read_binary(scratch.file("FTS_log.txt")), lines);
    // Standard output in text mode; gtest hands back what reached the stream.
    std::string normalised;
    // Text mode may add carriage returns on some platforms; without them one expectation serves
    // everywhere.
    for (char c : out)
        if (c != '\r') normalised += c;
    expect_log_lines(normalised, lines, "\n");
}

// Stores each message as its kind, a colon and the text, so one string shows the order, the
// marking and the line ends.
void QLX_CALL keep_echoed(void* context, const char* text, int32_t kind) {
    *static_cast<std::string*>(context) += std::to_string(kind) + ":" + text;
}

TEST(LogFileConnection, StdioEchoesToTheMessageSinkWhenOneIsSet) {
    ScratchDirectory scratch;
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    std::string sunk;
    // Set before Open, because the opening lines are to be echoed too.
    QZ_VRN::library_print_set_sink(keep_echoed, &sunk);
    testing::internal::CaptureStdout();
    {
        IOConnectionLogfile connection("stdio", nullptr, 0);
        ASSERT_EQ(connection.Open(nullptr, 0), 0);
        EXPECT_EQ(connection.Write(record(connection, std::string("Ehello") + '\0')), 0);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // The sink holds the address of a local string, so it is taken off before any check can end
    // the test.
    QZ_VRN::library_print_set_sink(nullptr, nullptr);
    std::filesystem::current_path(saved);
    // The sink replaces standard output here; it does not receive a copy alongside it.
    EXPECT_EQ("", out);
    // Each line once, as the log file has it (the second one a time stamp),
    // marked as an echoed log line.
    const std::string log = std::to_string(QLX_MESSAGE_LOG) + ":";
    EXPECT_EQ(0u, sunk.find(log + "M      QLX770v2 Logfile\n" + log + "M     ")) << sunk;
    // The leading newline makes sure that the record begins a line of its own.
    const std::string last = "\n" + log + "    E  hello\n";
    ASSERT_GT(sunk.size(), last.size());
    EXPECT_EQ(last, sunk.substr(sunk.size() - last.size())) << sunk;
    // Two opening lines and the record, each ended once; a doubled echo or line end would raise
    // the count.
    EXPECT_EQ(3, std::count(sunk.begin(), sunk.end(), '\n')) << sunk;
}

TEST(LogFileConnection, RecordsAreRefusedWhenClosedOrMalformed) {
    ScratchDirectory scratch;
    IOConnectionLogfile connection(nullptr, nullptr, 3);
    // A value that is neither null nor a real buffer, so the clearing can be seen.
    IOBuffer* buffer = reinterpret_cast<IOBuffer*>(1);
    EXPECT_EQ(connection.AllocateBuffer(&buffer, 16), -3);
    EXPECT_EQ(buffer, nullptr) << "the out pointer is cleared first";
    // The connection is still closed, yet the answer is -2 and not -3: the missing out pointer is
    // noticed first.
    EXPECT_EQ(connection.AllocateBuffer(nullptr, 16), -2);
    EXPECT_EQ(connection.Read(nullptr, 0), -5);
    EXPECT_EQ(connection.SetParameter(9), 0);

    const std::string file = scratch.file("log.txt");
    ASSERT_EQ(connection.Open(file.c_str(), -1), 0);
    // A size of zero is refused even on an open connection.
    EXPECT_EQ(connection.AllocateBuffer(&buffer, 0), -2);
    EXPECT_EQ(connection.Write(nullptr), -2);

    // A buffer whose length is 0, so there is no type byte to read.
    IOBuffer* empty = record(connection, "");
    EXPECT_EQ(connection.Write(empty), -2);
    EXPECT_EQ(empty->magic, IOBUFFER_MAGIC) << "a refused record stays with the caller";
    // No terminator inside the record: refused rather than read past its end.
    IOBuffer* open_ended = record(connection, "Mabc");
    // The four bytes "Mabc" fill the stated length with no terminator among them.
    EXPECT_EQ(connection.Write(open_ended), -2);
    // Refused records were not taken over, so the caller has to give them back.
    EXPECT_EQ(connection.ReleaseBuffer(empty), 0);
    EXPECT_EQ(connection.ReleaseBuffer(open_ended), 0);
    EXPECT_EQ(connection.ReleaseBuffer(nullptr), -2);
    expect_log_lines(read_binary(file), opening_lines());

    // Allocated while the connection is open and used only after it has closed.
    IOBuffer* late = record(connection, std::string("Mlate") + '\0');
    EXPECT_EQ(connection.Close(), 0);
    EXPECT_EQ(connection.Write(late), -3);
    // A closed connection takes nothing back, so the buffer is still the test's to free.
    EXPECT_EQ(connection.ReleaseBuffer(late), -3);
    // Any factory object will do here, although this one did not allocate the buffer.
    IOMemoryFactory().Release(late);  // the test's own clean-up
}

TEST(MemoryFactory, SizesAndMaximum) {
    IOMemoryFactory unlimited;
    IOBuffer* buffer = nullptr;
    // 0xFFFFFFFF asks for the largest buffer the factory allows, which is 65536 bytes when no
    // maximum was given.
    ASSERT_EQ(unlimited.Allocate(&buffer, 0xFFFFFFFFu), 0);
    EXPECT_EQ(buffer->capacity, 65536u);
    EXPECT_EQ(buffer->length, 0u);
    EXPECT_EQ(buffer->magic, IOBUFFER_MAGIC);
    EXPECT_EQ(unlimited.Release(buffer), 0);

    IOMemoryFactory limited(100);
    // One byte over the maximum is refused, not cut down to 100.
    EXPECT_EQ(limited.Allocate(&buffer, 101), -2);
    ASSERT_EQ(limited.Allocate(&buffer, 100), 0);
    EXPECT_EQ(limited.Release(buffer), 0);
    // With a maximum set, the same special size gives exactly that maximum.
    ASSERT_EQ(limited.Allocate(&buffer, 0xFFFFFFFFu), 0);
    EXPECT_EQ(buffer->capacity, 100u);
    EXPECT_EQ(limited.Allocate(nullptr, 10), -2);

    buffer->magic = 0x12345678;
    EXPECT_EQ(limited.Release(buffer), -2) << "a wrong magic frees nothing";
    // The buffer is intact after the refusal, so putting the magic back makes it releasable again.
    buffer->magic = IOBUFFER_MAGIC;
    EXPECT_EQ(limited.Release(buffer), 0);
    EXPECT_EQ(limited.Release(nullptr), -2);
}
