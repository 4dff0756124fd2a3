// The library's own lines on the host's standard output: reports of
// failures, clnt_perror, the trace echo. All of them go through this one
// function, so that what the host sees printed has a single way out.
#ifndef QLX_UPRINT_H
#define QLX_UPRINT_H

#include "common/source/source_utilities/printf_format.h"

namespace QZ_VRN {

// Formats like printf onto standard output and flushes it at once: a host
// that crashes right after still shows the line.
void library_print(const char* format, ...) QLX_PRINTF_FORMAT(1, 2);

}  // namespace QZ_VRN

#endif
