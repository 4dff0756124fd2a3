#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"

using namespace QZ_VRN::platform;

TEST(FileSystem, TempDirectoryEndsInTheSeparator) {
    std::string path;
    ASSERT_TRUE(temp_directory(path));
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
    EXPECT_EQ(suffix == "_io.dll", path_separator() == '\\');
}

TEST(FileSystem, UnsetVariableIsNotFound) {
    std::string value = "stale";
    EXPECT_FALSE(environment_variable("QLX_SURELY_NOT_SET_ANYWHERE", value));
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(environment_variable(nullptr, value));
}
