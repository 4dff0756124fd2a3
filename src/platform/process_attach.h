// Called once when the library is attached to a process, with the library's
// own file name as the OS gives it (null when it could not be had). Defined
// by the connection layer; called by the OS entry point (DllMain on Windows,
// a load-time constructor on POSIX).
#ifndef QLX_PLATFORM_PROCESS_ATTACH_H
#define QLX_PLATFORM_PROCESS_ATTACH_H

namespace QZ_VRN { namespace platform {

void on_process_attach(const char* module_file_name);

}}  // namespace QZ_VRN::platform

#endif
