/*
 * Turns each logging call into one complete line, built in the shared buffer line_, then written
 * to the trace file, flushed and, when echo is on, printed. The public calls that write a line all
 * end in emit_line, which holds guard_ from the first character to the echo, so threads sharing a
 * logger cannot mix their text in the buffer.
 */
#include "common/source/source_utilities/uLogger.h"

#include <cstdio>
#include <cstring>

#include "common/source/source_utilities/uPrint.h"
#include "common/source/source_utilities/uTime.h"

namespace QZ_VRN {

namespace {

// Longest line before its line end; with the LF and the terminator it fills
// the line buffer exactly.
const size_t kMaxLineCharacters = uLogger::kLineBufferSize - 2;

const char* stamp_format(int32_t stamp_kind) {
    switch (stamp_kind) {
    case 1: return "%m/%d/%y | ";
    case 2: return "%H:%M:%S:%s | ";
    case 3: return "%m/%d/%y %H:%M:%S:%s | ";
    default: return nullptr;
    }
}

// Removes one line end of any of the four usual forms.
size_t without_line_end(const char* line, size_t length) {
    if (length >= 2) {
        char a = line[length - 2], b = line[length - 1];
        if ((a == '\r' && b == '\n') || (a == '\n' && b == '\r')) return length - 2;
    }
    // Two equal characters are not a pair, so "a\n\n" loses only its last LF and the blank line
    // survives.
    if (length >= 1 && (line[length - 1] == '\n' || line[length - 1] == '\r')) return length - 1;
    return length;
}

}  // namespace

uLogger::uLogger() : uLogger("FTS_log.txt", false) {}

uLogger::uLogger(const char* fileName, bool append)
    : file_name_(fileName ? fileName : ""),
      echo_(false),
      append_(append),
      opened_(false),
      line_(new char[kLineBufferSize]) {
    line_[0] = '\0';
}

uLogger::~uLogger() {
    file_.Close();
    delete[] line_;
}

void uLogger::SetEchoToStdout(bool echo) { echo_ = echo; }

void uLogger::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit_line(1, 0, format, &args, nullptr);
    va_end(args);
}

void uLogger::MarkTime() { emit_line(1, 3, nullptr, nullptr, "\n"); }

void uLogger::Write(uint32_t type_bits, int32_t stamp_kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit_line(type_bits, stamp_kind, format, &args, nullptr);
    va_end(args);
}

void uLogger::WriteV(uint32_t type_bits, int32_t stamp_kind, const char* format, va_list args) {
    // Where va_list is an array type, the parameter has decayed to a pointer and &args would not
    // be a va_list*; a local copy has the right type and leaves the caller's list unconsumed.
    va_list copy;
    va_copy(copy, args);
    emit_line(type_bits, stamp_kind, format, &copy, nullptr);
    va_end(copy);
}

void uLogger::WriteText(uint32_t type_bits, int32_t stamp_kind, const char* text) {
    emit_line(type_bits, stamp_kind, nullptr, nullptr, text ? text : "");
}

void uLogger::Flush() {
    uMutexHold hold(guard_);
    file_.Flush();
}

// Either format with args, or text as it is.
void uLogger::emit_line(uint32_t type_bits, int32_t stamp_kind, const char* format,
                        va_list* args, const char* text) {
    if (type_bits == 0) return;
    uMutexHold hold(guard_);

    static const char kLetters[5] = {'M', 'W', 'F', 'A', 'E'};
    size_t length = 0;
    for (int bit = 0; bit < 5; ++bit)
        line_[length++] = (type_bits & (1u << bit)) ? kLetters[bit] : ' ';
    line_[length++] = ' ';

    const char* stamp = stamp_format(stamp_kind);
    if (stamp) {
        uTime now;
        now.Format(line_ + length, static_cast<int>(kLineBufferSize - length), stamp);
        length += std::strlen(line_ + length);
    } else {
        line_[length++] = ' ';
    }

    // Room for the text: everything up to the last character that may stand
    // before the line end; snprintf cuts and terminates within it.
    size_t room = kMaxLineCharacters + 1 - length;
    if (text) {
        size_t text_length = std::strlen(text);
        // With stamp kind 3 the prefix takes 6 + 24 = 30 characters, so room is 4065 and at most
        // 4064 of text fit; the LF then lands at index 4094 and the terminator at 4095.
        if (text_length > room - 1) text_length = room - 1;
        std::memcpy(line_ + length, text, text_length);
        length += text_length;
    } else if (format) {
        int written = std::vsnprintf(line_ + length, room, format, *args);
        // vsnprintf returns the length the full text needs, not what it stored: with room 4088, a
        // result of 5000 means 4087 characters are in the buffer. An error adds nothing.
        if (written > 0) length += static_cast<size_t>(written) < room ? static_cast<size_t>(written)
                                                                       : room - 1;
    }

    length = without_line_end(line_, length);
    line_[length++] = '\n';
    line_[length] = '\0';

    // A failed open leaves opened_ false, so the next line tries again; the echo below happens
    // either way.
    if (!opened_) opened_ = file_.Open(file_name_.c_str(), append_ ? "a+" : "w+");
    if (opened_) {
        file_.Write(line_, length);
        file_.Flush();
    }
    if (echo_) {
        // The line goes in as an argument because a percent sign in it would otherwise be read as
        // a conversion.
        library_print("%s", line_);
    }
}

}  // namespace QZ_VRN
