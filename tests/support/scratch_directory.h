// A fresh directory per test under the working directory, so tests running
// in parallel never share files; removed again when the test ends.
#ifndef QLX_TESTS_SCRATCH_DIRECTORY_H
#define QLX_TESTS_SCRATCH_DIRECTORY_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/test_os.h"

namespace qlx_test {

class ScratchDirectory {
public:
    ScratchDirectory() {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("scratch_") + info->test_suite_name() + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::current_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // A directory left behind is said so, with the reason; one whose files
    // this process holds open till its end is removed by a helper after it.
    ~ScratchDirectory() {
        std::error_code failure;
        std::filesystem::remove_all(path_, failure);
        if (!failure) return;
        std::string why;
        if (remove_after_exit(path_.string(), why)) {
            std::printf("note: %s is removed after this process ends: %s\n", path_.string().c_str(),
                        failure.message().c_str());
            return;
        }
        ADD_FAILURE() << "cannot remove " << path_.string() << ": " << failure.message() << " ("
                      << why << ")";
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The file's bytes exactly as on disk.
inline std::string read_binary(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_binary(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// How a text-mode line end reaches the disk.
const char* const kLineEnd = text_line_end();

inline std::string hex_of(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

}  // namespace qlx_test

#define EXPECT_BYTES_EQ(expected, actual)                                              \
    do {                                                                               \
        std::string qlx_e = (expected), qlx_a = (actual);                              \
        EXPECT_EQ(qlx_e, qlx_a) << "expected hex: " << qlx_test::hex_of(qlx_e) << "\n" \
                                << "actual hex:   " << qlx_test::hex_of(qlx_a);        \
    } while (0)

#endif
