// The message sink: where the library's standard-output lines go when the
// host's C run time is not the library's (every Windows host), or when a
// GUI or a test framework wants them.
#include "common/source/source_utilities/uPrint.h"
#include "qlx4xx_varp_ext.h"

extern "C" QLX_API void QLX_CALL qlx_set_message_sink(QlxMessageSink sink, void* context) {
    QZ_VRN::library_print_set_sink(sink, context);
}
