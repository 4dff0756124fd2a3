// A module's file name is asked for with a growing buffer: a library that
// lies deeper than MAX_PATH characters still tells its whole name, so its
// directory (where the firmware images lie) is not lost.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/module_file_name.h"
#include "support/scratch_directory.h"

using QZ_VRN::platform::module_file_name;

namespace {
std::string name_in_a_large_buffer(HMODULE module) {
    char buffer[4096];
    DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
    return std::string(buffer, length < sizeof buffer ? length : 0);
}
}  // namespace

TEST(ModuleFileName, GrowsFromAnySmallFirstBuffer) {
    for (HMODULE module : {GetModuleHandleA(nullptr), GetModuleHandleA("kernel32.dll")}) {
        const std::string expected = name_in_a_large_buffer(module);
        ASSERT_FALSE(expected.empty());
        const DWORD length = static_cast<DWORD>(expected.size());
        const DWORD firsts[] = {0, 1, 2, 3, 16, length, length + 1, MAX_PATH + 1};
        for (DWORD first : firsts) {
            std::string name = "stale";
            ASSERT_TRUE(module_file_name(module, name, first)) << first;
            EXPECT_EQ(name, expected) << "first buffer " << first;
        }
    }
}

TEST(ModuleFileName, AnUnknownModuleHasNone) {
    std::string name = "stale";
    EXPECT_FALSE(module_file_name(reinterpret_cast<HMODULE>(0x10), name));
    EXPECT_TRUE(name.empty());
}

// A directory tree deeper than MAX_PATH holding one copied file, made and
// removed with wide calls: the ANSI ones, and the runtime's own file
// functions, stop at MAX_PATH on their own.
class DeepCopy {
public:
    DeepCopy(const std::string& base, const std::wstring& source, const std::wstring& file_name) {
        std::wstring path = std::filesystem::path(base).wstring();
        while (path.size() < 2 * MAX_PATH) {
            path += L"\\a_directory_level_of_forty_characters_";
            if (!CreateDirectoryW(path.c_str(), nullptr)) return;
            levels_.push_back(path);
        }
        std::wstring file = path + L"\\" + file_name;
        if (CopyFileW(source.c_str(), file.c_str(), FALSE)) file_ = file;
    }
    ~DeepCopy() {
        if (!file_.empty()) DeleteFileW(file_.c_str());
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
            RemoveDirectoryW(level->c_str());
    }
    // Empty when the tree or the copy could not be made.
    const std::wstring& file() const { return file_; }

private:
    std::vector<std::wstring> levels_;
    std::wstring file_;
};

TEST(ModuleFileName, ALibraryDeeperThanMaxPathTellsItsWholeName) {
    qlx_test::ScratchDirectory dir;
    const std::wstring tiny = std::filesystem::path(QLX_TINY_LIBRARY).wstring();
    DeepCopy copy(dir.path(), tiny, tiny);
    ASSERT_FALSE(copy.file().empty()) << GetLastError();

    HMODULE module = LoadLibraryW(copy.file().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    // The classic buffer cuts this name: it comes back full.
    char classic[MAX_PATH + 1];
    EXPECT_EQ(GetModuleFileNameA(module, classic, sizeof classic), DWORD(sizeof classic));
    std::string name;
    EXPECT_TRUE(module_file_name(module, name));
    FreeLibrary(module);

    EXPECT_GT(name.size(), size_t(MAX_PATH));
    EXPECT_EQ(std::filesystem::path(name).wstring(), copy.file());
}
