// The library's lines for standard output, and where they go instead when a
// host has set a message sink.
#ifndef QLX_MESSAGE_OUT_H
#define QLX_MESSAGE_OUT_H

#include <cstdint>

#include "common/source/source_utilities/printf_format.h"
#include "qlx4xx_varp_ext.h"

namespace QZ_VRN {

// Formats and prints one line of that kind (QLX_MESSAGE_*): on standard
// output, flushed at once, or to the sink when one is set.
QLX_PRINTF_FORMAT(2, 3) void message_print(int32_t kind, const char* format, ...);
// A null sink puts standard output back.
void message_set_sink(QlxMessageSink sink, void* context);

}  // namespace QZ_VRN

#endif
