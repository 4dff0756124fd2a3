// The objects objects/CMakeLists.txt builds, by file name.
#ifndef QLX_MODLOAD_TESTS_TEST_OBJECTS_H
#define QLX_MODLOAD_TESTS_TEST_OBJECTS_H

#include <cstdint>
#include <vector>

namespace modload_test {

// The bytes of the named object; fails the test program when there is none.
const std::vector<uint8_t>& test_object(const char* name);

}  // namespace modload_test

#endif
