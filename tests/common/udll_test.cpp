/*
 * Loads a small real library and names that do not exist through uDll, and checks the result of a
 * load, lookup or unload together with the text that LastError then gives. The library's name may
 * come from the constructor or from Load, and a null name in Load means the one already stored.
 * Loader failures that are hard to bring about are armed through the OS seam, whose state is
 * shared by the whole process.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/source/source_utilities/uDll.h"
#include "platform/os_seam.h"

using QZ_VRN::uDll;

namespace {
// Relative to the working directory (the build's bin directory), so both
// loaders find it without a search path.
const std::string kTiny = std::string("./") + QLX_TINY_LIBRARY;
typedef int (*AnswerFunction)(int);

#if defined(_WIN32)
const std::string kMissingFileCode = "126";                 // ERROR_MOD_NOT_FOUND
const std::string kMissingSymbolCode = "127";               // ERROR_PROC_NOT_FOUND
#else
// This loader explains itself in words, not numbers, and the tests compare the whole text, so they
// depend on the C library's wording.
const std::string kMissingFileCode =
    "nosuch.dll: cannot open shared object file: No such file or directory";
const std::string kMissingSymbolCode = kTiny + ": undefined symbol: nosuch_entry";
#endif

// A failure armed but not used up would strike in a later test, so the seam is reset after each
// one.
class uDllTest : public testing::Test {
protected:
    void TearDown() override { QZ_VRN::platform::os_seam_reset(); }
};
}  // namespace

TEST_F(uDllTest, LoadsARealLibraryAndCallsIt) {
    uDll dll(kTiny.c_str(), -1);
    EXPECT_FALSE(dll.IsLoaded()) << "the constructor loads nothing";
    ASSERT_TRUE(dll.Load(nullptr, -1)) << dll.LastError();
    EXPECT_TRUE(dll.IsLoaded());
    EXPECT_STREQ(dll.LastError(), "");
    auto answer = reinterpret_cast<AnswerFunction>(dll.GetSymbol("qlx_tiny_answer"));
    ASSERT_NE(answer, nullptr) << dll.LastError();
    EXPECT_EQ(answer(0), 42);
    // The second call shows that the argument arrives: 42 + 8 is 50.
    EXPECT_EQ(answer(8), 50);
    EXPECT_STREQ(dll.LastError(), "");
}

TEST_F(uDllTest, SecondLoadKeepsTheFirstLibrary) {
    uDll dll(nullptr, -1);
    ASSERT_TRUE(dll.Load(kTiny.c_str(), 5));
    // True although no such file exists: a library is already loaded, so the new name is neither
    // tried nor stored.
    EXPECT_TRUE(dll.Load("nosuch.dll", -1));
    EXPECT_EQ(dll.Name(), kTiny);
    EXPECT_NE(dll.GetSymbol("qlx_tiny_answer"), nullptr);
}

TEST_F(uDllTest, MissingFileReportsTheLoadersCode) {
    uDll dll("nosuch.dll", -1);
    EXPECT_FALSE(dll.Load(nullptr, -1));
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_EQ(std::string(dll.LastError()),
              "failed to load nosuch.dll with error code " + kMissingFileCode);
    // The name stays, so a load without a name tries the same library again.
    EXPECT_EQ(dll.Name(), std::string("nosuch.dll"));
    EXPECT_FALSE(dll.Load(nullptr, -1));
    EXPECT_EQ(std::string(dll.LastError()),
              "failed to load nosuch.dll with error code " + kMissingFileCode);
}

TEST_F(uDllTest, MissingEntryPointReportsTheLoadersCode) {
    uDll dll(kTiny.c_str(), -1);
    ASSERT_TRUE(dll.Load(nullptr, -1));
    EXPECT_EQ(dll.GetSymbol("nosuch_entry"), nullptr);
    EXPECT_EQ(std::string(dll.LastError()), "GetLastError() returned " + kMissingSymbolCode);
    // The next lookup starts with an empty error.
    EXPECT_NE(dll.GetSymbol("qlx_tiny_answer"), nullptr);
    EXPECT_STREQ(dll.LastError(), "");
}

TEST_F(uDllTest, NullNameNeverReachesTheLoader) {
    // Armed to fail the next load: if Load(null) reached the loader it would
    // use up the failure, and the real load below would succeed.
    QZ_VRN::platform::os_seam_fail_call(QZ_VRN::platform::OsCall::load_library, 1);
    uDll dll(nullptr, -1);
    EXPECT_FALSE(dll.Load(nullptr, -1));
    EXPECT_STREQ(dll.LastError(), "");
    EXPECT_FALSE(dll.Load(kTiny.c_str(), -1));
    // The load above used up the failure, yet it stored its name, so a null name now finds the
    // library.
    EXPECT_TRUE(dll.Load(nullptr, -1)) << dll.LastError();
}

TEST_F(uDllTest, NothingLoadedAnswersWithoutTouchingTheError) {
    uDll dll("nosuch.dll", -1);
    EXPECT_EQ(dll.GetSymbol("qlx_tiny_answer"), nullptr);
    EXPECT_FALSE(dll.Unload());
    dll.Load(nullptr, -1);
    std::string after_load = dll.LastError();
    // The lookup fails because nothing is loaded, and must leave the text of the failed load
    // readable.
    EXPECT_EQ(dll.GetSymbol("qlx_tiny_answer"), nullptr);
    EXPECT_EQ(std::string(dll.LastError()), after_load);
}

TEST_F(uDllTest, UnloadReleasesAndAllowsAnotherLoad) {
    uDll dll(kTiny.c_str(), -1);
    ASSERT_TRUE(dll.Load(nullptr, -1));
    EXPECT_TRUE(dll.Unload());
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_FALSE(dll.Unload());
    EXPECT_EQ(dll.GetSymbol("qlx_tiny_answer"), nullptr);
    // Unloading keeps the name, so a null name loads the same library again.
    EXPECT_TRUE(dll.Load(nullptr, -1));
}

TEST_F(uDllTest, InjectedFailuresTakeTheFailurePaths) {
    using namespace QZ_VRN::platform;
    os_seam_fail_call(OsCall::load_library, 1);
    uDll dll(kTiny.c_str(), -1);
    EXPECT_FALSE(dll.Load(nullptr, -1));
    // Searching backwards from position 0 can match at the start alone, so this tests the prefix
    // and leaves the injected error's code open.
    EXPECT_EQ(std::string(dll.LastError()).rfind("failed to load " + kTiny + " with error code ", 0),
              0u)
        << dll.LastError();
    ASSERT_TRUE(dll.Load(nullptr, -1)) << "an armed failure fires once";

    // The count is of calls from here on: the first lookup works, the second fails and the third
    // works again.
    os_seam_fail_call(OsCall::find_symbol, 2);
    EXPECT_NE(dll.GetSymbol("qlx_tiny_answer"), nullptr);
    EXPECT_EQ(dll.GetSymbol("qlx_tiny_answer"), nullptr);
    EXPECT_EQ(std::string(dll.LastError()).rfind("GetLastError() returned ", 0), 0u);
    EXPECT_NE(dll.GetSymbol("qlx_tiny_answer"), nullptr);
}
