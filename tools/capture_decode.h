// A capture file as text: each packet in the form of the demo's wire view
// (the same decoder, describe_message), under a line with its number, time
// and service.
#ifndef QLX_CONSOLE_CAPTURE_DECODE_H
#define QLX_CONSOLE_CAPTURE_DECODE_H

#include <string>
#include <vector>

#include "capture_reader.h"

namespace qlx_console {

// Lines for every packet; with raw, each message's bytes in hex as well.
std::vector<std::string> decode_capture(const CaptureFile& file, bool raw);

// Reads and checks a capture file; false with a reason naming the file.
bool load_capture(const std::string& path, CaptureFile& file, std::string& error);

}  // namespace qlx_console

#endif
