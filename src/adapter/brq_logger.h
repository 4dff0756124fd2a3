// The process-wide diagnostic logger. Records are filtered by mask (0x1
// Error, 0x2 Trace, 0x4 Debug) before anything is formatted.
#ifndef QLX_BRQ_LOGGER_H
#define QLX_BRQ_LOGGER_H

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "common/source/source_utilities/printf_format.h"

namespace QZ_VRN {
class uMutex;
}

namespace QZ_VRN { namespace BRQ {

class IOConnection;

class BRQ_Logger {
public:
    static const uint32_t kRecordSize = 1024;
    enum : uint32_t { MASK_ERROR = 0x1, MASK_TRACE = 0x2, MASK_DEBUG = 0x4 };

    BRQ_Logger(IOConnection* connection, uint32_t record_size);
    virtual ~BRQ_Logger();
    BRQ_Logger(const BRQ_Logger&) = delete;
    BRQ_Logger& operator=(const BRQ_Logger&) = delete;

    virtual int32_t Open(const char* path, int32_t mode);
    virtual int32_t Close();
    QLX_PRINTF_FORMAT(2, 3) virtual int32_t Trace(const char* format, ...);
    QLX_PRINTF_FORMAT(2, 3) virtual int32_t Error(const char* format, ...);
    QLX_PRINTF_FORMAT(2, 3) virtual int32_t Debug(const char* format, ...);
    virtual void SetEnabled(bool enabled);
    virtual void SetMask(uint32_t mask);
    virtual bool IsEnabled();
    virtual uint32_t GetMask();
    // One record: the tag, the formatted text, a terminator, at most the
    // record size in all; longer text is cut to fit.
    QLX_PRINTF_FORMAT(3, 0) virtual int32_t Write(char tag, const char* format, va_list args);

    // The cheap test a caller may make before building arguments.
    bool Wants(uint32_t bit) const { return (wanted_ & bit) != 0; }

protected:
    IOConnection* connection_;
    uint32_t record_size_;
    bool open_;
    bool enabled_;
    uint32_t mask_;
    // The mask while enabled, else 0: Wants is one load and a test.
    uint32_t wanted_;
};

class BRQ_Logger_Dummy : public BRQ_Logger {
public:
    BRQ_Logger_Dummy();
    int32_t Open(const char* path, int32_t mode) override;
    int32_t Close() override;
    QLX_PRINTF_FORMAT(2, 3) int32_t Trace(const char* format, ...) override;
    QLX_PRINTF_FORMAT(2, 3) int32_t Error(const char* format, ...) override;
    QLX_PRINTF_FORMAT(2, 3) int32_t Debug(const char* format, ...) override;
    void SetEnabled(bool enabled) override;
    void SetMask(uint32_t mask) override;
};

// Never null. With a name, sets up the real logger on first use (the name
// fixes the log file for the process); with null, the current logger or the
// do-nothing one. While another thread is setting up, the do-nothing one.
// The file is <temp>/.QZ/emulation/qlx770_varp.io.<stem>.<number>.log, with
// separators and runs of dots in the stem turned into '_'; on POSIX, when
// <temp>/.QZ is another user's directory, in <temp>/.QZ-<uid>/emulation/
// instead. Any failure of the set-up (variables, directories, a refused
// file) leaves the do-nothing logger for the rest of the process.
BRQ_Logger* GetLogger(const char* name);

// A trace record with its mask tested here, before the call: filtered out
// (the default mask), it costs a load and a test where the variadic Trace
// would first spill its argument registers. The record is the same either
// way, as Trace makes the same test.
namespace detail {
// The logger GetLogger answers once set up; null before, when GetLogger(null)
// answers the do-nothing logger, whose records go nowhere.
extern std::atomic<BRQ_Logger*> installed_logger;
}  // namespace detail

template <typename... Args>
inline void TraceIfWanted(const char* format, Args... args) {
    BRQ_Logger* logger = detail::installed_logger.load(std::memory_order_acquire);
    if (logger && logger->Wants(BRQ_Logger::MASK_TRACE)) logger->Trace(format, args...);
}

// Full path of the log file once the real logger exists (also when
// BRQ_LOG_ENABLE turned its records off); empty while there is none.
const char* log_file_path();

// The lock held during set-up; GetLogger never waits for it.
uMutex& logger_setup_mutex();

}}  // namespace QZ_VRN::BRQ

#endif
