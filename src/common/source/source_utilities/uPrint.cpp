/*
 * Formats straight to stdout through vprintf and flushes; callers supply their own line end.
 */
#include "common/source/source_utilities/uPrint.h"

#include <cstdarg>
#include <cstdio>

namespace QZ_VRN {

void library_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace QZ_VRN
