// Failures inside the message environment: one exception type, one
// reporter, one guard. No RpcenvException ever leaves the library.
#ifndef QLX_RPCENV_EXCEPTION_H
#define QLX_RPCENV_EXCEPTION_H

#include <cstdint>
#include <exception>
#include <string>

namespace QZ_VRN {

enum : int32_t {
    E_RPCENV_FAIL = -1,
    E_RPCENV_FILEHANDLE = -2,
    E_RPCENV_ALLOC = -3,
    E_RPCENV_NULL = -4,
    E_RPCENV_CONN = -5,
    E_RPCENV_IO_ERROR = -6,
    E_RPCENV_CONNECT = -7,
    E_RPCENV_CONF = -8,
    E_RPCENV_DEVICE = -9,
    E_RPCENV_PARAM = -10
};

// "E_RPCENV_FILEHANDLE" ... or "UNKNOWN".
const char* rpcenv_code_name(int32_t code);
// "Invalid file handle" ... or "unknown error occured".
const char* rpcenv_code_message(int32_t code);

class RpcenvException : public std::exception {
public:
    // file and extra may be null; text is NAME(code) message[: extra].
    RpcenvException(const char* file, int32_t line, int32_t code, const char* extra);
    ~RpcenvException() override;
    RpcenvException(const RpcenvException&) = default;
    RpcenvException& operator=(const RpcenvException&) = default;

    const char* what() const noexcept override;
    virtual const char* location() const;
    virtual int32_t code() const;

private:
    int32_t code_;
    std::string text_;
    std::string location_;
};

// Counts the report; the first 1000 go to the error log as "%s %s"
// (location, text); with print, the text and a line end go to stdout.
void RPCENV_ReportException(bool print, const RpcenvException& e);

// Raised from the message environment with its own file name and the line.
#define RPCENV_RAISE(code, extra) throw ::QZ_VRN::RpcenvException("rpcenv", __LINE__, (code), (extra))

// Runs body inside the guard every message-environment operation uses:
// an RpcenvException is reported (printing on) and failure is returned;
// other exception types pass through.
template <typename Result, typename Body>
Result rpcenv_guard(Result failure, Body&& body) {
    try {
        return body();
    } catch (const RpcenvException& e) {
        RPCENV_ReportException(true, e);
        return failure;
    }
}

}  // namespace QZ_VRN

#endif
