// Trace files written one whole line at a time: a type column, an optional
// time stamp, printf-formatted text.
#ifndef QLX_ULOGGER_H
#define QLX_ULOGGER_H

#include <cstdarg>
#include <cstdint>
#include <string>

#include "common/source/source_utilities/printf_format.h"
#include "common/source/source_utilities/uFile.h"
#include "common/source/source_utilities/uMutex.h"

namespace QZ_VRN {

class uLogger {
public:
    static const int kLineBufferSize = 4096;

    // The default trace file "FTS_log.txt" in the current directory, truncating.
    uLogger();
    // Nothing touches the disk until the first line.
    uLogger(const char* fileName, bool append);
    virtual ~uLogger();
    uLogger(const uLogger&) = delete;
    uLogger& operator=(const uLogger&) = delete;

    void SetEchoToStdout(bool echo);
    // One line of type M without a stamp.
    QLX_PRINTF_FORMAT(2, 3) void Print(const char* format, ...);
    // One line of type M with the date-and-time stamp and no text.
    void MarkTime();
    // Type bits: 1 M, 2 W, 4 F, 8 A, 16 E. Stamp kind: 1 date, 2 time,
    // 3 date and time, other: one space.
    QLX_PRINTF_FORMAT(4, 5) void Write(uint32_t type_bits, int32_t stamp_kind, const char* format, ...);
    QLX_PRINTF_FORMAT(4, 0)
    void WriteV(uint32_t type_bits, int32_t stamp_kind, const char* format, va_list args);
    // Writes text as it is, without formatting (a percent sign stays one).
    void WriteText(uint32_t type_bits, int32_t stamp_kind, const char* text);
    void Flush();

private:
    void emit_line(uint32_t type_bits, int32_t stamp_kind, const char* format, va_list* args,
                   const char* text);

    uFile file_;
    std::string file_name_;
    bool echo_;
    bool append_;
    bool opened_;
    uMutex guard_;
    char* line_;
};

}  // namespace QZ_VRN

#endif
