// The library's own lines on the host's standard output: reports of
// failures, clnt_perror, the trace echo. All of them go through this one
// function, so that what the host sees printed has a single way out, which
// a host may turn to a message sink of its own.
#ifndef QLX_UPRINT_H
#define QLX_UPRINT_H

#include <cstdint>

#include "common/source/source_utilities/printf_format.h"
#include "qlx4xx_varp_ext.h"

namespace QZ_VRN {

// Formats like printf onto standard output and flushes it at once: a host
// that crashes right after still shows the line. With a sink set, the
// formatted line goes to the sink instead. The connection calls' own lines
// (QLX_MESSAGE_NOTICE).
void library_print(const char* format, ...) QLX_PRINTF_FORMAT(1, 2);
// The same for a line of another kind (QLX_MESSAGE_ERROR, QLX_MESSAGE_LOG).
void library_print_as(int32_t kind, const char* format, ...) QLX_PRINTF_FORMAT(2, 3);
// A null sink puts standard output back.
void library_print_set_sink(QlxMessageSink sink, void* context);

}  // namespace QZ_VRN

#endif
