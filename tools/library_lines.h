// The library's own lines (failure reports, refused parameters, clnt_perror)
// are the library's, not results: when the library has a message sink, the
// tool takes them through it and writes them to standard error as messages.
// A library without one prints them on the standard output of its own C run
// time.
#ifndef QLX_CONSOLE_LIBRARY_LINES_H
#define QLX_CONSOLE_LIBRARY_LINES_H

#include <string>

#include "qlx4xx_varp_ext.h"

namespace qlx_console {

// Sets the sink when the library offers one (null: it does not).
void route_library_lines(decltype(&::qlx_set_message_sink) set_sink);
// True once the library's lines come through the sink.
bool library_lines_routed();
// Writes text, one or more of the library's lines, as messages on standard
// error (a line it left open is ended).
void library_lines_to_messages(const std::string& text);

// While one lives, the sink's lines are kept in it rather than written, for
// a caller that reads them and passes them on itself (library_prints_lines).
class LibraryLineCatch {
public:
    LibraryLineCatch();
    ~LibraryLineCatch();
    LibraryLineCatch(const LibraryLineCatch&) = delete;
    LibraryLineCatch& operator=(const LibraryLineCatch&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string* outer_;
};

}  // namespace qlx_console

#endif
