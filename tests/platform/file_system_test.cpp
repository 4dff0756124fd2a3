/*
 * Checks the platform layer's file and environment helpers on whichever system the build targets,
 * comparing their answers with the standard library or with each other. There is no shared
 * fixture. The directory test works in a scratch directory of its own, while QLX_TEST_VARIABLE
 * stays set in the process once its test has run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "support/scratch_directory.h"

using namespace QZ_VRN::platform;

TEST(FileSystem, TempDirectoryEndsInTheSeparator) {
    std::string path;
    ASSERT_TRUE(temp_directory(path));
    // back() on an empty string is undefined, so an empty path must end the test here.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), path_separator());
}

TEST(FileSystem, OwnModuleIsThisProgram) {
    // The support layer is linked into this test program, so its own module is it.
    std::string name;
    ASSERT_TRUE(own_module_file_name(name));
    EXPECT_NE(name.find("platform_tests"), std::string::npos) << name;
}

TEST(FileSystem, AdapterSuffix) {
    std::string suffix = adapter_library_suffix();
    EXPECT_TRUE(suffix == "_io.dll" || suffix == "_io.so") << suffix;
    // Both sides must agree: the .dll suffix goes with a backslash separator, the .so suffix with
    // any other.
    EXPECT_EQ(suffix == "_io.dll", path_separator() == '\\');
}

TEST(FileSystem, UnsetVariableIsNotFound) {
    // Starts non-empty, so the check below proves that a failed lookup clears the output.
    std::string value = "stale";
    EXPECT_FALSE(environment_variable("QLX_SURELY_NOT_SET_ANYWHERE", value));
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(environment_variable(nullptr, value));
}

TEST(FileSystem, PrivateDirectoryIsMadeOnceAndAFileInTheWayIsRefused) {
    qlx_test::ScratchDirectory dir;
    const std::string path = dir.file("logs");
    std::string why;
    ASSERT_TRUE(make_private_directory(path, why)) << why;
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The directory exists by now; a second call must accept it rather than report a clash.
    EXPECT_TRUE(make_private_directory(path, why)) << why;

    qlx_test::write_binary(dir.file("plain"), "x");
    EXPECT_FALSE(make_private_directory(dir.file("plain"), why));
    EXPECT_NE(why.find(dir.file("plain")), std::string::npos) << why;
    EXPECT_EQ(qlx_test::read_binary(dir.file("plain")), "x");
}

TEST(FileSystem, SetVariableIsFound) {
#if defined(_WIN32)
    ASSERT_EQ(_putenv("QLX_TEST_VARIABLE=some value"), 0);
#else
    ASSERT_EQ(setenv("QLX_TEST_VARIABLE", "some value", 1), 0);
#endif
    std::string value;
    EXPECT_TRUE(environment_variable("QLX_TEST_VARIABLE", value));
    EXPECT_EQ(value, "some value");
    // Longer than any small buffer a platform might try first.
    std::string long_value(3000, 'v');
#if defined(_WIN32)
    ASSERT_EQ(_putenv(("QLX_TEST_VARIABLE=" + long_value).c_str()), 0);
#else
    ASSERT_EQ(setenv("QLX_TEST_VARIABLE", long_value.c_str(), 1), 0);
#endif
    EXPECT_TRUE(environment_variable("QLX_TEST_VARIABLE", value));
    EXPECT_EQ(value, long_value);
}
