// The process-wide logger as the library sets it up: where its file goes,
// what the two variables do, and what each record kind writes. Every TEST
// runs in its own process, so each one sees the set-up happen fresh.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/brq_logger.h"
#include "common/source/source_utilities/uMutex.h"
#include "support/log_files.h"
#include "platform/os_seam.h"

using QZ_VRN::BRQ::BRQ_Logger;
using QZ_VRN::BRQ::GetLogger;
using QZ_VRN::BRQ::log_file_path;
using qlx_test::expect_log_lines;
using qlx_test::LogDirectory;
using qlx_test::opening_lines;
using qlx_test::plus;
using qlx_test::read_binary;
using qlx_test::set_variable;

namespace {
bool exists(const std::string& path) { return std::filesystem::exists(path); }

// One record of each kind, through the logger a service opening makes.
void write_one_of_each(const char* service) {
    // With a name, the first call in the process runs the set-up, so any variable a test wants to
    // count must be set before this helper is called. All three records go through the one
    // pointer, so their order in the file is trace, error, debug.
    BRQ_Logger* logger = GetLogger(service);
    // The text ends in a newline, yet kTraceLine has none: the trailing newline must not show up
    // as an extra, empty line in the file.
    logger->Trace("RPCENV_GetBuf() called\n");
    logger->Error("%s %s", "rpcenv(12)", "E_RPCENV_FILEHANDLE(-2) Invalid file handle");
    logger->Debug("debug %d", 7);
}

// In these expected lines the '@' marks the place of the time stamp, which takes kStampLength
// characters in the file. Trace and debug records share the 'M' mark, so only their text tells
// them apart.
const char* const kTraceLine = "M     @RPCENV_GetBuf() called";
const char* const kErrorLine = "    E @rpcenv(12) E_RPCENV_FILEHANDLE(-2) Invalid file handle";
const char* const kDebugLine = "M     @debug 7";
}  // namespace

// A null name asks for whatever logger there is without starting the set-up. Records written
// through it are lost but still report success, and the later named call has to replace it with
// the real logger.
TEST(GetLogger, WithoutANameNothingIsDecidedYet) {
    LogDirectory dir;
    BRQ_Logger* before = GetLogger(nullptr);
    EXPECT_EQ(before->Trace("early %s\n", "trace"), 0);
    EXPECT_EQ(before->Error("early error"), 0);
    // The log directory itself must not exist yet, which shows that the calls above did not get as
    // far as touching the disk.
    EXPECT_FALSE(exists(dir.qz()));
    EXPECT_STREQ(log_file_path(), "");

    BRQ_Logger* named = GetLogger("abc:3");
    EXPECT_NE(named, before);
    // The colon of "abc:3" becomes a dot: the stem "abc" and the number 3 end up as "abc.3" in the
    // file name.
    const std::string file = dir.log("qlx770_varp.io.abc.3.log");
    EXPECT_EQ(std::string(log_file_path()), file);
    EXPECT_EQ(GetLogger(nullptr), named) << "once set up, every caller gets the real logger";
    // Neither early record appears, so nothing is kept back and written later.
    expect_log_lines(read_binary(file), opening_lines());
}

TEST(GetLogger, ANameWithoutColonCountsZero) {
    LogDirectory dir;
    // Here "abc" has no number, and the file is the one that "abc:0" would name.
    GetLogger("abc")->Error("x");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.abc.0.log")),
                     plus(opening_lines(), {"    E @x"}));
}

// Neither variable is set, and the result is the same as for a mask of 1: of the three records
// only the error one gets through.
TEST(GetLogger, DefaultMaskWritesErrorRecordsOnly) {
    LogDirectory dir;
    write_one_of_each("qlx770:1");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.qlx770.1.log")),
                     plus(opening_lines(), {kErrorLine}));
}

// Each mask value decides which of the three records reach the file.
struct MaskCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    const char* mask;
    // Listed in the order write_one_of_each writes them, since the file is compared line by line.
    std::vector<std::string> records;
};

class GetLoggerMask : public testing::TestWithParam<MaskCase> {};

TEST_P(GetLoggerMask, WritesTheKindsItsBitsSelect) {
    LogDirectory dir;
    // Must come before the first named GetLogger call, because the mask is taken up by the set-up.
    set_variable("BRQ_LOG_MASK", GetParam().mask);
    write_one_of_each("qlx770:2");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.qlx770.2.log")),
                     plus(opening_lines(), GetParam().records));
}

// Taken together the rows pin one bit to each kind: error is 1, trace is 2, debug is 4. For
// example 3 = 2 + 1 gives trace and error, and 0x6 = 4 + 2 gives trace and debug. The prefixes
// count as in C, so "010" is 8 and selects none of the three, while "05" is 5 and selects error
// and debug.
INSTANTIATE_TEST_SUITE_P(
    Masks, GetLoggerMask,
    testing::Values(MaskCase{"three", "3", {kTraceLine, kErrorLine}},
                    MaskCase{"hex_six", "0x6", {kTraceLine, kDebugLine}},
                    MaskCase{"zero", "0", {}},
                    MaskCase{"seven", "7", {kTraceLine, kErrorLine, kDebugLine}},
                    MaskCase{"octal_eight", "010", {}},  // no known bit
                    MaskCase{"octal_five", "05", {kErrorLine, kDebugLine}}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// Switching off wins over the mask: 7 would select all three kinds, yet none is written. The file
// is still created, in contrast to a refused value, where there is none.
TEST(GetLogger, EnableFalseKeepsOnlyTheOpeningLines) {
    LogDirectory dir;
    set_variable("BRQ_LOG_ENABLE", "False");
    set_variable("BRQ_LOG_MASK", "7");
    write_one_of_each("qlx770:0");
    EXPECT_FALSE(GetLogger(nullptr)->IsEnabled());
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.qlx770.0.log")), opening_lines());
}

// The outcome equals that of DefaultMaskWritesErrorRecordsOnly, where the variable is not set at
// all. The value only permits logging; the mask still decides which kinds pass, so only the error
// record is seen.
TEST(GetLogger, EnableTrueIsTheDefault) {
    LogDirectory dir;
    set_variable("BRQ_LOG_ENABLE", "TRUE");
    write_one_of_each("qlx770:0");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.qlx770.0.log")),
                     plus(opening_lines(), {kErrorLine}));
}

// Values the text conversion refuses leave logging off for good, with no file.
struct RefusedValue {
    // Serves as the test's name suffix, since the values themselves could not all be used as one.
    const char* name;
    const char* variable;
    const char* value;
};

class GetLoggerRefusedValue : public testing::TestWithParam<RefusedValue> {};

// A refused value does not fall back to the default. The set-up ends with a logger that accepts
// records, returns 0 and drops them, so callers need no special case for logging that failed to
// start.
TEST_P(GetLoggerRefusedValue, InstallsTheDummyAndWritesNoFile) {
    LogDirectory dir;
    set_variable(GetParam().variable, GetParam().value);
    BRQ_Logger* logger = GetLogger("qlx770:3");
    EXPECT_EQ(logger->Error("lost"), 0);
    EXPECT_FALSE(exists(dir.qz()));
    EXPECT_STREQ(log_file_path(), "");
    // For good: a later name does not try again.
    set_variable(GetParam().variable, nullptr);
    // The same pointer shows that the outcome of the first attempt is kept. The variable no longer
    // stands in the way here, so a second attempt would have made a file.
    EXPECT_EQ(GetLogger("qlx770:4"), logger);
    EXPECT_FALSE(exists(dir.qz()));
}

// Only the words true and false are seen to work for the enable variable in these tests; "1" and
// "yes" are not taken as other ways to say true.
INSTANTIATE_TEST_SUITE_P(Values, GetLoggerRefusedValue,
                         testing::Values(RefusedValue{"enable_one", "BRQ_LOG_ENABLE", "1"},
                                         RefusedValue{"enable_yes", "BRQ_LOG_ENABLE", "yes"},
                                         RefusedValue{"enable_empty", "BRQ_LOG_ENABLE", ""},
                                         RefusedValue{"mask_empty", "BRQ_LOG_MASK", ""}),
                         [](const testing::TestParamInfo<RefusedValue>& info) {
                             return std::string(info.param.name);
                         });

// The first named call fixes the file for the whole process. Later names are not looked at, so
// records from all services share one file in the order they were written.
TEST(GetLogger, ASecondServiceWritesIntoTheFirstOnesFile) {
    LogDirectory dir;
    GetLogger("first:1")->Error("one");
    GetLogger("second:2")->Error("two");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.first.1.log")),
                     plus(opening_lines(), {"    E @one", "    E @two"}));
    // Checks that the second name did not leave even an empty file behind.
    EXPECT_FALSE(exists(dir.log("qlx770_varp.io.second.2.log")));
}

TEST(GetLogger, APercentSignInARecordsTextIsData) {
    LogDirectory dir;
    BRQ_Logger* logger = GetLogger("pct:1");
    // The formatted text holds "%s" and "%n"; the file must show them as they are.
    logger->Error("%s", "100%s done %n");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.pct.1.log")),
                     plus(opening_lines(), {"    E @100%s done %n"}));
}

// The mask of 3 selects trace and error but not debug. That shows the order of the checks: the
// kind is tested first, and only a record that would be written has its format examined and
// refused with -9.
TEST(GetLogger, NullFormatIsRefusedWhenTheRecordWouldBeWritten) {
    LogDirectory dir;
    set_variable("BRQ_LOG_MASK", "3");
    BRQ_Logger* logger = GetLogger("nul:1");
    EXPECT_EQ(logger->Trace(nullptr), -9);
    EXPECT_EQ(logger->Error(nullptr), -9);
    EXPECT_EQ(logger->Debug(nullptr), 0) << "filtered out before the format is looked at";
    // The refused calls must not leave a partial line either.
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.nul.1.log")), opening_lines());
}

// Cutting is not an error: the call returns 0 although 3000 - 1022 = 1978 characters are dropped.
TEST(GetLogger, TextLongerThanARecordIsCutAtTheRecordsEnd) {
    LogDirectory dir;
    const std::string long_text(3000, 'x');
    EXPECT_EQ(GetLogger("cut:1")->Error("%s", long_text.c_str()), 0);
    // 1024 bytes: the tag, 1022 bytes of text, the terminator.
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.cut.1.log")),
                     plus(opening_lines(), {"    E @" + std::string(1022, 'x')}));
}

// Each character of a ".." pair, each slash and each backslash becomes an underscore, while a
// single dot stays. The leading "../..\" gives 2 + 1 + 2 + 1 = 6 underscores, then "up", one for
// the slash, "x", two for the next "..", and "y.z" is left as it was.
TEST(GetLogger, AStemCannotMoveTheFileOutOfTheLogDirectory) {
    LogDirectory dir;
    GetLogger("../..\\up/x..y.z:5")->Error("here");
    const std::string file = dir.log("qlx770_varp.io.______up_x__y.z.5.log");
    EXPECT_EQ(std::string(log_file_path()), file);
    expect_log_lines(read_binary(file), plus(opening_lines(), {"    E @here"}));
    // Nothing but the one file in the log directory, nothing beside .QZ.
    size_t entries = 0;
    // Counting entries catches a file under a name the test did not foresee, which a check for one
    // particular path would miss.
    for (auto& entry : std::filesystem::directory_iterator(dir.emulation())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    entries = 0;
    // One level up, the only entry allowed is the .QZ directory that holds the logs.
    for (auto& entry : std::filesystem::directory_iterator(dir.base())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// The directories and an old file are made beforehand, so this also covers a set-up that finds its
// directories already there.
TEST(GetLogger, AnExistingLogIsEmptied) {
    LogDirectory dir;
    std::filesystem::create_directories(dir.emulation());
#if !defined(_WIN32)
    // Outside Windows both directories are narrowed to access by their owner alone before the
    // set-up meets them, whatever the process's default permissions gave them.
    std::filesystem::permissions(dir.qz(), std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir.emulation(), std::filesystem::perms::owner_all);
#endif
    qlx_test::write_binary(dir.log("qlx770_varp.io.old.1.log"), "old lines\n");
    // Opening alone has to drop the old content: no record is written, and just the two opening
    // lines may remain.
    GetLogger("old:1");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.old.1.log")), opening_lines());
}

// The OS refusing any step of the set-up leaves logging off with no file.
class GetLoggerOsRefusal : public testing::TestWithParam<QZ_VRN::platform::OsCall> {
protected:
    // Runs however the test body ends, so an armed failure cannot leak into code that runs
    // afterwards.
    void TearDown() override { QZ_VRN::platform::os_seam_reset(); }
};

// Each parameter is one operating system call the set-up depends on. Whichever of them fails, the
// caller still gets a usable logger, and the failure is final for the process.
TEST_P(GetLoggerOsRefusal, InstallsTheDummy) {
    LogDirectory dir;
    QZ_VRN::platform::os_seam_fail_call(GetParam(), 1, true);
    BRQ_Logger* logger = GetLogger("qlx770:1");
    // The refusal must cover the set-up and nothing more. With the calls working again, the last
    // check proves that the dummy stays because it was installed, not because the system still
    // refuses.
    QZ_VRN::platform::os_seam_reset();
    EXPECT_EQ(logger->Error("lost"), 0);
    EXPECT_STREQ(log_file_path(), "");
    EXPECT_FALSE(exists(dir.log("qlx770_varp.io.qlx770.1.log")));
    EXPECT_EQ(GetLogger("qlx770:2"), logger);
}

INSTANTIATE_TEST_SUITE_P(Calls, GetLoggerOsRefusal,
                         testing::Values(QZ_VRN::platform::OsCall::temp_path,
                                         QZ_VRN::platform::OsCall::make_directory,
                                         QZ_VRN::platform::OsCall::open_file),
                         [](const testing::TestParamInfo<QZ_VRN::platform::OsCall>& info) {
                             // The names only label the tests. A call added to the list above
                             // needs its own case here, or it falls into the default and repeats
                             // the name "open_file".
                             switch (info.param) {
                             case QZ_VRN::platform::OsCall::temp_path: return std::string("temp_path");
                             case QZ_VRN::platform::OsCall::make_directory: return std::string("make_directory");
                             default: return std::string("open_file");
                             }
                         });

// The two threads take turns through stage: the holder takes the set-up lock and reports 1, the
// test makes its call and answers 2, and only then is the lock released.
TEST(GetLogger, WhileAnotherThreadSetsUpTheCallerGetsTheDummyAtOnce) {
    LogDirectory dir;
    QZ_VRN::uMutex& lock = QZ_VRN::BRQ::logger_setup_mutex();
    std::mutex step;
    std::condition_variable changed;
    int stage = 0;  // 1: the other thread holds the lock; 2: it may let go
    std::thread holder([&] {
        lock.Lock();
        {
            // The inner block ends the hold on step before the notification, so the woken thread
            // can take it straight away.
            std::lock_guard<std::mutex> hold(step);
            stage = 1;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> wait(step);
        // The condition guards against spurious wake-ups, and against the notification having been
        // sent before this wait began.
        changed.wait(wait, [&] { return stage == 2; });
        lock.Unlock();
    });
    {
        // Without this wait the main thread could call GetLogger before the lock is taken and
        // would simply run the set-up itself.
        std::unique_lock<std::mutex> wait(step);
        changed.wait(wait, [&] { return stage == 1; });
    }
    // This call has to return while the lock is held. If it waited for the lock the test would
    // hang, since the holder lets go only after stage becomes 2 further down in this same thread.
    BRQ_Logger* during = GetLogger("busy:1");
    EXPECT_EQ(during->Error("lost"), 0);
    EXPECT_FALSE(exists(dir.qz())) << "no set-up ran";
    {
        std::lock_guard<std::mutex> hold(step);
        stage = 2;
    }
    changed.notify_all();
    holder.join();
    // Unlike a failed set-up, finding the lock taken decides nothing: the same name now gets the
    // real logger, and the file holds "kept" but not "lost".
    BRQ_Logger* after = GetLogger("busy:1");
    EXPECT_NE(after, during) << "the dummy was for that call only";
    after->Error("kept");
    expect_log_lines(read_binary(dir.log("qlx770_varp.io.busy.1.log")),
                     plus(opening_lines(), {"    E @kept"}));
}

// Only one thread may do the set-up. The others may get the dummy and lose their record, so the
// test checks the lines that arrived and not that there are eight of them.
TEST(GetLogger, ThreadsRacingToSetUpMakeOneLogger) {
    LogDirectory dir;
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&ready, i] {
            ++ready;
            // Holds each thread until all eight are running, so that their GetLogger calls fall as
            // close together as possible.
            while (ready.load() < 8) {
            }
            std::string name = "race:" + std::to_string(i);
            GetLogger(name.c_str())->Error("from %d", i);
        });
    for (std::thread& t : threads) t.join();
    // A null name cannot start a set-up, so this shows what the racers left installed.
    BRQ_Logger* logger = GetLogger(nullptr);
    // Exactly one file, whose number is one of the racers'.
    std::string path = log_file_path();
    // An assertion that ends the test, because the path is read below and there would be nothing
    // to check.
    ASSERT_NE(path, "");
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir.emulation())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(GetLogger("race:99"), logger);
    // Every line whole: opening lines, then one line per racer that got the real logger.
    std::string content = read_binary(path);
    std::vector<std::string> lines;
    // Splits at each line end; a last piece without one is not collected.
    for (size_t start = 0, end; (end = content.find(qlx_test::kLineEnd, start)) != std::string::npos;
         start = end + std::strlen(qlx_test::kLineEnd))
        lines.push_back(content.substr(start, end - start));
    // Two opening lines plus at least the record of the racer that did the set-up.
    ASSERT_GE(lines.size(), 3u) << content;
    EXPECT_TRUE(qlx_test::line_matches(lines[0], "M      QLX770v2 Logfile"));
    for (size_t i = 2; i < lines.size(); ++i) {
        // The '@' counts as one character in the pattern but stands for kStampLength in the file.
        // "    E @from 0" has 13 characters, so a whole line has 12 + kStampLength; two records
        // run together would be longer.
        ASSERT_EQ(lines[i].size(), std::string("    E @from 0").size() - 1 + qlx_test::kStampLength);
        // The racers are numbered 0 to 7, so the last character is the whole number, and the
        // expected line can be built from it.
        std::string expected = "    E @from " + lines[i].substr(lines[i].size() - 1);
        EXPECT_TRUE(qlx_test::line_matches(lines[i], expected)) << lines[i];
    }
}

// Here the caller and the holder of the lock are one thread, as when something logs in the middle
// of the set-up. The call must neither deadlock nor begin a second set-up inside the first.
TEST(GetLogger, TheSetUpThreadItselfGetsTheDummyWhileItHoldsTheLock) {
    LogDirectory dir;
    QZ_VRN::uMutex& lock = QZ_VRN::BRQ::logger_setup_mutex();
    lock.Lock();
    BRQ_Logger* during = GetLogger("self:1");
    lock.Unlock();
    EXPECT_EQ(during->Error("lost"), 0);
    EXPECT_FALSE(exists(dir.qz())) << "no set-up ran";
    // With the lock free again the real logger is made, so the refused call left no lasting mark.
    EXPECT_NE(GetLogger("self:1"), during);
}

// Several threads asking for the logger and writing through it while others
// take and release the set-up lock: no caller waits for the lock, and every
// line written is whole.
TEST(GetLogger, ThreadsLoggingWhileOthersHoldTheLockWriteWholeLines) {
    LogDirectory dir;
    QZ_VRN::uMutex& lock = QZ_VRN::BRQ::logger_setup_mutex();
    std::atomic<bool> stop{false};
    std::thread holder([&] {
        // Keeps taking and releasing the lock for as long as the writers run, so their calls meet
        // it both held and free.
        while (!stop.load()) {
            lock.Lock();
            std::this_thread::yield();
            lock.Unlock();
        }
    });
    const int kWriters = 4;
    const int kRecords = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            // The logger is asked for anew for each record. A writer that got the dummy at first
            // thus moves over to the real logger as soon as it is installed.
            for (int i = 0; i < kRecords; ++i) GetLogger("many:1")->Error("writer %d record %03d", w, i);
        });
    for (std::thread& t : writers) t.join();
    // Set only after the writers have joined, so the lock stays contested to their last record.
    stop = true;
    holder.join();

    // The holder is gone and the lock is free, so this call completes the set-up even if every
    // earlier one found the lock taken.
    BRQ_Logger* logger = GetLogger("many:1");
    ASSERT_NE(std::string(log_file_path()), "") << "the set-up ran at one of the calls";
    logger->Error("last");
    std::string content = read_binary(log_file_path());
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = content.find(qlx_test::kLineEnd, start)) != std::string::npos;
         start = end + std::strlen(qlx_test::kLineEnd))
        lines.push_back(content.substr(start, end - start));
    // The two opening lines and "last" are certain; how many writer records lie between them
    // depends on timing.
    ASSERT_GE(lines.size(), 3u) << content;
    EXPECT_TRUE(qlx_test::line_matches(lines.back(), "    E @last"));
    // A writer loses the records it wrote before the set-up was done (they
    // went to the dummy); from then on each of its lines is there, whole and
    // in its order.
    std::vector<std::vector<int>> seen(kWriters);
    // Leaves out the two opening lines at the front and "last" at the end.
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        int writer = -1, record = -1;
        char after = 0;
        // Skips the 6 characters of "    E " and the stamp. A line too short for that gives an
        // empty text, on which the scan below fails and reports the line.
        const std::string text = lines[i].size() > 6 + qlx_test::kStampLength
                                     ? lines[i].substr(6 + qlx_test::kStampLength)
                                     : std::string();
        // The closing %c should find nothing. "writer 1 record 007" yields two values, while stray
        // characters after the number would yield a third and fail the test.
        ASSERT_EQ(std::sscanf(text.c_str(), "writer %d record %d%c", &writer, &record, &after), 2)
            << lines[i];
        ASSERT_TRUE(writer >= 0 && writer < kWriters) << lines[i];
        char expected[64];
        // Rebuilding the line from the parsed numbers also checks what the scan lets pass, such as
        // missing leading zeros or extra blanks.
        std::snprintf(expected, sizeof expected, "    E @writer %d record %03d", writer, record);
        EXPECT_TRUE(qlx_test::line_matches(lines[i], expected)) << lines[i];
        seen[writer].push_back(record);
    }
    for (int w = 0; w < kWriters; ++w) {
        // Each number must be exactly one above the one before, so a lost, doubled or swapped
        // record shows up here.
        for (size_t k = 1; k < seen[w].size(); ++k)
            EXPECT_EQ(seen[w][k], seen[w][k - 1] + 1) << "writer " << w;
        // A writer may have finished before the set-up was done and have no lines at all. If it
        // has any, they must run through to its last record, number 199.
        if (!seen[w].empty()) {
            EXPECT_EQ(seen[w].back(), kRecords - 1) << "writer " << w;
        }
    }
}
