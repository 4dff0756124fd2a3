/*
 * Writes lines through uLogger, and raw bytes through uFile, into a scratch directory and compares
 * what is on disk byte by byte or by pattern. Where a logger stands in an inner block, the end of
 * the block destroys it before the file is read; where it is still alive, the test also shows that
 * its lines can be read while the file is open. The logger opens its file with the first line and
 * not in its constructor, and several tests depend on that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/source/source_utilities/uFile.h"
#include "common/source/source_utilities/uLogger.h"
#include "support/fault_seam.h"
#include "support/scratch_directory.h"

using QZ_VRN::uFile;
using QZ_VRN::uLogger;
using qlx_test::kLineEnd;
using qlx_test::read_binary;

namespace {
std::string line(const std::string& text) { return text + kLineEnd; }

const std::string kDate = R"(\d\d/\d\d/\d\d)";
const std::string kTime = R"(\d\d:\d\d:\d\d:\d\d\d)";
// The line end as a regular expression spells it, for patterns that must match the raw bytes.
const std::string kEnd = std::string(kLineEnd) == "\r\n" ? "\\r\\n" : "\\n";
}  // namespace

TEST(uLogger, PrintWritesTypeMWithoutStamp) {
    qlx_test::ScratchDirectory dir;
    {
        uLogger logger(dir.file("t.txt").c_str(), false);
        logger.Print("QLX770v2 Logfile");
        logger.Print("%d-%s", 7, "x");
    }
    EXPECT_BYTES_EQ(line("M      QLX770v2 Logfile") + line("M      7-x"),
                    read_binary(dir.file("t.txt")));
}

// The low five bits switch on the letters M, W, F, A and E, each in its own column, so 2 | 8 gives
// a blank, W, a blank, A and a blank. Kind 1 stamps the date, 2 the time and 3 both; 0 and 7 give
// no stamp. Without a stamp two blanks come before the text, with one a single blank comes before
// the stamp and a bar after it.
TEST(uLogger, TypeColumnsAndStampKinds) {
    qlx_test::ScratchDirectory dir;
    struct Case {
        uint32_t bits;
        int32_t kind;
        std::string pattern;
    } cases[] = {
        {1, 0, "M      text"},
        {16, 0, "    E  text"},
        {31, 0, "MWFAE  text"},
        {2 | 8, 0, " W A   text"},
        {4, 7, "  F    text"},
        {32 | 1, 0, "M      text"},  // bits above the five letters show nothing
        {16, 2, "    E " + kTime + " \\| text"},
        {1, 1, "M     " + kDate + " \\| text"},
        {8, 3, "   A  " + kDate + " " + kTime + " \\| text"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = dir.file("t" + std::to_string(n++) + ".txt");
        {
            uLogger logger(name.c_str(), false);
            logger.Write(c.bits, c.kind, "%s", "text");
        }
        std::string bytes = read_binary(name);
        // The pattern must match the whole file, so a stray byte before or after the line fails
        // the case too.
        EXPECT_TRUE(std::regex_match(bytes, std::regex(c.pattern + kEnd)))
            << "bits " << c.bits << " kind " << c.kind << ": [" << bytes << "]";
    }
}

TEST(uLogger, MarkTimeWritesOnlyTheStamp) {
    qlx_test::ScratchDirectory dir;
    {
        uLogger logger(dir.file("t.txt").c_str(), false);
        logger.MarkTime();
    }
    std::string bytes = read_binary(dir.file("t.txt"));
    // The line is what a type M line with both stamps and an empty text looks like: the bar and
    // its blank stay.
    EXPECT_TRUE(std::regex_match(bytes, std::regex("M     " + kDate + " " + kTime + " \\| " + kEnd)))
        << "[" << bytes << "]";
}

TEST(uLogger, TypeBitsZeroWritesNothingAndCreatesNoFile) {
    qlx_test::ScratchDirectory dir;
    {
        uLogger logger(dir.file("t.txt").c_str(), false);
        logger.Write(0, 3, "nothing");
        logger.WriteText(0, 0, "nothing");
    }
    // With no type bit there is no line, and without a first line the file is never opened, so it
    // does not even exist empty.
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.txt")));
}

// One line end is taken off the text and one is put on. CR LF and LF CR count as one, so both
// leave just the text; of two LFs one stays, which gives an empty line without a type column. An
// empty text still makes a line.
TEST(uLogger, OneLineEndIsNormalised) {
    qlx_test::ScratchDirectory dir;
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"a", line("M      a")},
        {"a\n", line("M      a")},
        {"a\r", line("M      a")},
        {"a\r\n", line("M      a")},
        {"a\n\r", line("M      a")},
        {"a\n\n", line("M      a") + kLineEnd},
        {"", line("M      ")},
        {"\n", line("M      ")},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = dir.file("t" + std::to_string(n++) + ".txt");
        {
            uLogger logger(name.c_str(), false);
            logger.Print("%s", c.text);
        }
        EXPECT_BYTES_EQ(c.expected, read_binary(name));
    }
}

TEST(uLogger, LongLinesAreCutAt4094Characters) {
    qlx_test::ScratchDirectory dir;
    const std::string prefix = "M      ";
    // The limit counts the seven characters of the prefix but not the line end, so 4087 are left
    // for the text. A text of 5000 is cut to that, and one of exactly 4087 stays whole.
    const size_t room = 4094 - prefix.size();
    {
        uLogger logger(dir.file("t.txt").c_str(), false);
        logger.Print("%s", std::string(5000, 'x').c_str());
        logger.WriteText(1, 0, std::string(5000, 'y').c_str());
        logger.Print("%s", std::string(room, 'z').c_str());
        // The cut takes the LF, leaving the CR as the one line end removed.
        logger.Print("%s\r\n", std::string(room - 1, 'w').c_str());
    }
    EXPECT_BYTES_EQ(line(prefix + std::string(room, 'x')) + line(prefix + std::string(room, 'y')) +
                        line(prefix + std::string(room, 'z')) +
                        line(prefix + std::string(room - 1, 'w')),
                    read_binary(dir.file("t.txt")));
}

TEST(uLogger, WriteTextKeepsPercentSigns) {
    qlx_test::ScratchDirectory dir;
    {
        uLogger logger(dir.file("t.txt").c_str(), false);
        // WriteText takes its text as it is, where Print would read the percent signs as a format.
        // The line end is still normalised.
        logger.WriteText(16, 0, "100% of %s %d\n");
    }
    EXPECT_BYTES_EQ(line("    E  100% of %s %d"), read_binary(dir.file("t.txt")));
}

TEST(uLogger, TruncatesOnlyAtTheFirstLine) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("t.txt");
    qlx_test::write_binary(name, "old contents\n");
    {
        uLogger logger(name.c_str(), false);
        logger.SetEchoToStdout(false);
        EXPECT_EQ(read_binary(name), "old contents\n") << "the constructor must not touch the file";
        // This line opens the file and empties it; the next one must add to it and not empty it
        // again.
        logger.Print("first");
        logger.Print("second");
    }
    EXPECT_BYTES_EQ(line("M      first") + line("M      second"), read_binary(name));
}

TEST(uLogger, AppendKeepsWhatIsThere) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("t.txt");
    qlx_test::write_binary(name, "old\n");
    {
        uLogger logger(name.c_str(), true);
        logger.Print("new");
    }
    EXPECT_BYTES_EQ(std::string("old\n") + line("M      new"), read_binary(name));
}

TEST(uLogger, EchoesEvenWhenTheFileCannotBeOpened) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("no_such_directory/t.txt");
    uLogger logger(name.c_str(), false);
    logger.SetEchoToStdout(true);
    testing::internal::CaptureStdout();
    logger.Print("hello %d", 5);
    logger.WriteText(16, 0, "again");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("M      hello 5"), std::string::npos) << out;
    EXPECT_NE(out.find("    E  again"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(name));

    // A failed open is tried again with the next line.
    std::filesystem::create_directories(dir.file("no_such_directory"));
    // Echo is still on, so the output is captured and dropped to keep it out of the test's own.
    testing::internal::CaptureStdout();
    logger.Print("now it opens");
    testing::internal::GetCapturedStdout();
    logger.Flush();
    // The two lines echoed while the open failed are not made up for in the file.
    EXPECT_BYTES_EQ(line("M      now it opens"), read_binary(name));
}

TEST(uLogger, LinesFromManyThreadsNeverInterleave) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("t.txt");
    const int kThreads = 4, kLines = 300;
    {
        uLogger logger(name.c_str(), false);
        std::vector<std::thread> threads;
        // Each thread repeats a letter of its own, 'a' plus its number, and t is captured by value
        // because the loop goes on changing it.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < kLines; ++i)
                    logger.Write(2, 2, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
            });
        for (std::thread& t : threads) t.join();
    }
    std::string bytes = read_binary(name);
    // The back-reference asks for 99 more of the same letter, so a line with another thread's text
    // mixed in does not match. The check below ties letter to thread: thread 2 must have written
    // c.
    std::regex one_line(" W    " + kTime + R"( \| thread (\d) line \d+ ([a-d])\2{99})" + kEnd);
    int count = 0;
    size_t covered = 0;
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), one_line), end; it != end; ++it) {
        EXPECT_EQ((*it)[2].str()[0], 'a' + std::stoi((*it)[1].str()));
        covered += (*it)[0].length();
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
    // The search skips what does not match, so the lengths are added up: if they make the file's
    // size, nothing lies between the lines.
    EXPECT_EQ(covered, bytes.size()) << "something other than whole lines is in the file";
}

TEST(uFile, OperationsOnAClosedFileDoNothing) {
    uFile file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Write("abc", 3), 0u);
    EXPECT_FALSE(file.Flush());
    EXPECT_FALSE(file.Close());
}

TEST(uFile, OpenWriteCloseAndReopen) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("f.bin");
    uFile file;
    ASSERT_TRUE(file.Open(name.c_str(), "wb"));
    EXPECT_EQ(file.Write("abc", 3), 3u);
    EXPECT_TRUE(file.Flush());
    // Read while the stream is still open, so it is the flush that put the bytes there.
    EXPECT_EQ(read_binary(name), "abc");
    // A null name keeps the stored one; reopening replaces the stream.
    ASSERT_TRUE(file.Open(nullptr, "ab"));
    EXPECT_EQ(file.Write("de", 2), 2u);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(read_binary(name), "abcde");
    EXPECT_FALSE(file.Open(dir.file("missing/x").c_str(), "rb"));
    EXPECT_FALSE(file.IsOpen());
}

TEST(uLogger, DefaultFileIsFtsLogInTheCurrentDirectory) {
    qlx_test::ScratchDirectory dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        uLogger logger;
        logger.Print("default");
    }
    // The working directory belongs to the whole process, so it is put back at once. The logger
    // must be gone by then, as its default name is relative and has to be opened inside the
    // scratch directory.
    std::filesystem::current_path(previous);
    EXPECT_BYTES_EQ(line("M      default"), read_binary(dir.file("FTS_log.txt")));
}

TEST(uLogger, OthersMayReadAndWriteTheFileWhileItIsOpen) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("t.txt");
    // Appending, so that our lines go after the other writer's.
    uLogger logger(name.c_str(), true);
    logger.Print("one");
    // Another writer appends between our lines; a reader sees every flushed line.
    std::FILE* other = std::fopen(name.c_str(), "ab");
    ASSERT_NE(other, nullptr) << "the trace file must not deny other writers";
    std::fputs("other\n", other);
    std::fclose(other);
    logger.Print("two");
    // The logger is alive and Flush was not called, so the lines must reach the file as they are
    // written. Closing the other stream put its line there before "two" was appended.
    EXPECT_BYTES_EQ(line("M      one") + "other\n" + line("M      two"), read_binary(name));
}

TEST(uLogger, AFailedOpenLosesTheLineAndIsTriedAgain) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("t.txt");
    uLogger logger(name.c_str(), false);
    {
        qlx_test::FailOsCall fail(QZ_VRN::platform::OsCall::open_file, 1);
        // The line is not held back for later: after the next open the file starts with "kept".
        logger.Print("lost");
        EXPECT_FALSE(std::filesystem::exists(name));
    }
    logger.Print("kept");
    EXPECT_BYTES_EQ(line("M      kept"), read_binary(name));
}
