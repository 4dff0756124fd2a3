/*
 * Points stdout's descriptor at a temporary file and later back again, with a duplicate of the old
 * target kept in StdoutCapture meanwhile. Each successful begin needs its end; an end without a
 * capture gives an empty string.
 */
#include "standard_streams.h"

namespace qlx_os {

bool begin_stdout_capture(StdoutCapture& capture) {
    std::fflush(stdout);
    std::FILE* file = streams::temporary_file();
    if (!file) return false;
    const int out = streams::descriptor_of(stdout);
    const int saved = streams::duplicate(out);
    if (saved < 0 || !streams::redirect(streams::descriptor_of(file), out)) {
        if (saved >= 0) streams::close(saved);
        std::fclose(file);
        return false;
    }
    capture.saved = saved;
    capture.file = file;
    return true;
}

std::string end_stdout_capture(StdoutCapture& capture) {
    std::string text;
    if (!capture.file) return text;
    // Text still buffered must go out while the descriptor refers to the temporary file, or it
    // would reach the restored output.
    std::fflush(stdout);
    streams::redirect(capture.saved, streams::descriptor_of(stdout));
    streams::close(capture.saved);
    std::rewind(capture.file);
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, capture.file)) > 0) text.append(buffer, got);
    std::fclose(capture.file);
    capture = StdoutCapture();
    return text;
}

}  // namespace qlx_os
