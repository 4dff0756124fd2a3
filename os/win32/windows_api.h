// The one place <windows.h> comes in for the programs beside the library
// (the library has its own): lean, without the min and max macros. Asio
// brings in winsock2.h itself, with the same two macros pinned for these
// targets by the build.
#ifndef QLX_OS_WINDOWS_API_H
#define QLX_OS_WINDOWS_API_H

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#endif
