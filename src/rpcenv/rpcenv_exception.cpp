#include "rpcenv/rpcenv_exception.h"

#include <cstdio>

#include "adapter/brq_logger.h"
#include "common/source/source_utilities/uPrint.h"

namespace QZ_VRN {

namespace {
// Indexed by -code - 1 for the codes -1 .. -10.
const char* const kNames[] = {
    "E_RPCENV_FAIL",    "E_RPCENV_FILEHANDLE", "E_RPCENV_ALLOC",   "E_RPCENV_NULL",
    "E_RPCENV_CONN",    "E_RPCENV_IO_ERROR",   "E_RPCENV_CONNECT", "E_RPCENV_CONF",
    "E_RPCENV_DEVICE",  "E_RPCENV_PARAM",
};
const char* const kMessages[] = {
    "Operation failed",
    "Invalid file handle",
    "Memory allocation failed",
    "Null parameter",
    "No connection",
    "No connection",  // -6 shares -5's message; the names tell them apart
    "Connect failed",
    "Failed to read configuration variables",
    "Invalid device state",
    "Invalid parameter",
};

bool in_table(int32_t code) { return code <= -1 && code >= -10; }

// Only the first reports reach the log, so a failure repeated in a loop
// cannot fill the disk; standard output still gets every one.
const uint32_t kLoggedReports = 1000;
uint32_t report_count = 0;
}  // namespace

const char* rpcenv_code_name(int32_t code) {
    return in_table(code) ? kNames[-code - 1] : "UNKNOWN";
}

const char* rpcenv_code_message(int32_t code) {
    return in_table(code) ? kMessages[-code - 1] : "unknown error occured";
}

RpcenvException::RpcenvException(const char* file, int32_t line, int32_t code,
                                 const char* extra)
    : code_(code) {
    char number[24];
    if (file) {
        std::snprintf(number, sizeof number, "(%d)", static_cast<int>(line));
        location_ = file;
        location_ += number;
    }
    std::snprintf(number, sizeof number, "(%d) ", static_cast<int>(code));
    text_ = rpcenv_code_name(code);
    text_ += number;
    text_ += rpcenv_code_message(code);
    if (extra && *extra) {
        text_ += ": ";
        text_ += extra;
    }
}

RpcenvException::~RpcenvException() {}

const char* RpcenvException::what() const noexcept { return text_.c_str(); }

const char* RpcenvException::location() const { return location_.c_str(); }

int32_t RpcenvException::code() const { return code_; }

void RPCENV_ReportException(bool print, const RpcenvException& e) {
    uint32_t taken = report_count;
    // Held at its top rather than wrapping, so the log stays quiet for good.
    if (report_count != UINT32_MAX) ++report_count;
    if (taken < kLoggedReports) BRQ::GetLogger(nullptr)->Error("%s %s", e.location(), e.what());
    if (print) library_print("%s\n", e.what());
}

}  // namespace QZ_VRN
