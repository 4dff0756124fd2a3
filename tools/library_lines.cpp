/*
 * Receives the library's lines through its message sink and either writes them as messages or
 * appends them to the innermost living LibraryLineCatch.
 */
#include "library_lines.h"

#include "console_output.h"

namespace qlx_console {

namespace {

bool routed = false;
// The innermost catch in force, or null: lines are written at once.
std::string* catching = nullptr;

void QLX_CALL library_line(void*, const char* text, int32_t) {
    if (catching != nullptr) {
        *catching += text;
        return;
    }
    library_lines_to_messages(text);
}

}  // namespace

void route_library_lines(decltype(&::qlx_set_message_sink) set_sink) {
    if (set_sink == nullptr) return;
    set_sink(library_line, nullptr);
    routed = true;
}

bool library_lines_routed() { return routed; }

// An empty line between two others becomes an empty message; a final line end adds none.
void library_lines_to_messages(const std::string& text) {
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        print_message(text.substr(start, end - start));
        start = end + 1;
    }
}

// Catches nest by remembering the one before, so they must end in reverse order of creation, as
// scoped locals do.
LibraryLineCatch::LibraryLineCatch() : outer_(catching) { catching = &text_; }

LibraryLineCatch::~LibraryLineCatch() { catching = outer_; }

}  // namespace qlx_console
