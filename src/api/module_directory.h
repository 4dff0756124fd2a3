// What the library learns about its own file when it is attached to a
// process (api/module_directory.cpp): the directory the firmware images lie
// in and the default main name of EMU_connect.
#ifndef QLX_API_MODULE_DIRECTORY_H
#define QLX_API_MODULE_DIRECTORY_H

#include <cstdint>

namespace QZ_VRN {

// The directory of the library's own file ("." until known).
const char* module_directory();
// That directory asked of the OS again, into buffer; false when it does not
// fit or the buffer is empty.
bool query_module_directory(char* buffer, uint32_t size);
// "qlx770.out" once the library is attached to the process.
const char* default_main_name();

}  // namespace QZ_VRN

#endif
