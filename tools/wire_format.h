// Readable lines for the messages the simulated probe recorded: the
// client-id prefix, call and reply headers, data-channel headers and XDR
// values. The tool's own reading of the wire, kept apart from the library's
// encoders so that the demo shows what really crossed, not what the library
// meant to send.
#ifndef QLX_CONSOLE_WIRE_FORMAT_H
#define QLX_CONSOLE_WIRE_FORMAT_H

#include <string>
#include <vector>

#include "typed_values.h"
#include "wire_tap.h"

namespace qlx_console {

// Shapes to read XDR data with, when the caller knows them; without one the
// XDR part is shown as words.
struct WireShapes {
    std::vector<ValueKind> call;        // arguments of the host's calls
    std::vector<ValueKind> reply;       // results of the probe's replies
    std::vector<ValueKind> probe_call;  // arguments of the probe's calls to the host
    std::vector<ValueKind> host_reply;  // results of the host's replies to those
};

// One or more lines describing the message, each starting with indent;
// with raw, a last line holds the message's bytes in hex (up to 64).
std::vector<std::string> describe_message(const WireMessage& message, const WireShapes& shapes,
                                          const std::string& indent, bool raw = false);

// Decodes XDR (most significant byte first) by shape; false when the data
// runs out or a length is impossible. Each value becomes "u32 5" and so on.
bool decode_xdr(const uint8_t* data, size_t size, const std::vector<ValueKind>& shape,
                std::vector<std::string>& values, size_t& used);

}  // namespace qlx_console

#endif
