// Without a sink the line is printed exactly as the library always printed
// it (vprintf of the same format, then a flush), so a host that never sets
// one sees no difference at all. With one, the line is formatted into a
// buffer of its own: the host's C run time need not be the library's, so
// the sink gets finished text, never a format.
#include "common/source/source_utilities/uPrint.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace QZ_VRN {

namespace {

QlxMessageSink message_sink = nullptr;
void* message_sink_context = nullptr;

// Lines are short as a rule; a longer one (a refused emulator name can be
// any length) is formatted on the heap instead of being cut.
const int LINE_ON_STACK = 1024;

void hand_to_sink(QlxMessageSink sink, void* context, int32_t kind, const char* format,
                  va_list args) {
    char line[LINE_ON_STACK];
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(line, sizeof line, format, measure);
    va_end(measure);
    if (length < 0) return;
    if (length < LINE_ON_STACK) {
        sink(context, line, kind);
        return;
    }
    std::string longer(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&longer[0], longer.size(), format, args);
    sink(context, longer.c_str(), kind);
}

void print_line(int32_t kind, const char* format, va_list args) {
    // Taken once: a sink that is changed while a line is being formatted
    // gets the line or does not, never half of it.
    QlxMessageSink sink = message_sink;
    if (sink) {
        hand_to_sink(sink, message_sink_context, kind, format, args);
    } else {
        std::vprintf(format, args);
        std::fflush(stdout);
    }
}

}  // namespace

void library_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_line(QLX_MESSAGE_NOTICE, format, args);
    va_end(args);
}

void library_print_as(int32_t kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_line(kind, format, args);
    va_end(args);
}

void library_print_set_sink(QlxMessageSink sink, void* context) {
    message_sink = sink;
    message_sink_context = sink ? context : nullptr;
}

}  // namespace QZ_VRN
