// The only way any file of this library reaches <windows.h>: it pins the
// lean header and keeps min/max from becoming macros that break <algorithm>.
#ifndef QLX_PLATFORM_WIN32_WINDOWS_API_H
#define QLX_PLATFORM_WIN32_WINDOWS_API_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif
