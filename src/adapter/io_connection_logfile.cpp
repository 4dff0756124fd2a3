// Each record becomes one line of a trace file. The record's text is data:
// it is written as it is, never used as a format.
#include <cstring>
#include <new>

#include "adapter/io_connection.h"
#include "common/source/source_utilities/uLogger.h"

namespace QZ_VRN { namespace BRQ {

namespace {
const uint32_t kLineTypeM = 1;
const uint32_t kLineTypeE = 16;

int32_t from_factory_code(int32_t code) {
    switch (code) {
    case 0: return 0;
    case -2: return -2;
    case -3: return -4;
    case -4: return -11;
    default: return -1;
    }
}
}  // namespace

IOConnectionLogfile::IOConnectionLogfile(const char* name, IOMemoryFactory* factory,
                                         int32_t stamp_kind)
    : writer_(nullptr),
      stamp_kind_(stamp_kind),
      factory_(factory ? factory : &own_factory_),
      open_(false),
      name_(name ? name : ""),
      own_factory_(0) {}

IOConnectionLogfile::~IOConnectionLogfile() {
    if (open_) Close();
}

int32_t IOConnectionLogfile::Open(const char* name, int32_t /*mode*/) {
    if (open_) return -10;
    if (name) name_ = name;
    uLogger* writer;
    if (name_ == "stdio") {
        writer = new (std::nothrow) uLogger();
        if (writer) writer->SetEchoToStdout(true);
    } else if (name_.empty()) {
        writer = new (std::nothrow) uLogger();
    } else {
        writer = new (std::nothrow) uLogger(name_.c_str(), false);
    }
    if (!writer) return -8;
    writer_ = writer;
    writer_->Print("QLX770v2 Logfile");
    writer_->MarkTime();
    open_ = true;
    return 0;
}

int32_t IOConnectionLogfile::Close() {
    if (!open_) return -3;
    delete writer_;
    writer_ = nullptr;
    open_ = false;
    return 0;
}

int32_t IOConnectionLogfile::Read(void*, uint32_t) { return -5; }

int32_t IOConnectionLogfile::Write(IOBuffer* record) {
    if (!open_ || !writer_) return -3;
    if (!record || !record->data || record->length == 0) return -2;
    // The text is handed on as a terminated string: one without its zero
    // byte inside the record would be read past its end.
    uint32_t extent = record->length < record->capacity ? record->length : record->capacity;
    if (record->length > record->capacity || !std::memchr(record->data, '\0', extent)) return -2;

    const char* text = record->data;
    uint32_t type = kLineTypeM;
    switch (text[0]) {
    case 'D':
    case 'M': ++text; break;
    case 'E': type = kLineTypeE; ++text; break;
    default: break;
    }
    writer_->WriteText(type, stamp_kind_, text);
    writer_->Flush();
    factory_->Release(record);
    return 0;
}

int32_t IOConnectionLogfile::GetHandle(void** out) {
    if (!out) return -2;
    *out = writer_;
    return 0;
}

int32_t IOConnectionLogfile::AllocateBuffer(IOBuffer** out, uint32_t size) {
    if (!out) return -2;
    *out = nullptr;
    if (size == 0) return -2;
    if (!open_) return -3;
    if (!factory_) return -7;
    return from_factory_code(factory_->Allocate(out, size));
}

int32_t IOConnectionLogfile::ReleaseBuffer(IOBuffer* record) {
    if (!record) return -2;
    if (!open_) return -3;
    if (!factory_) return -7;
    return from_factory_code(factory_->Release(record));
}

int32_t IOConnectionLogfile::SetParameter(uint32_t) { return 0; }

namespace {
// The instance lives in storage that is never destroyed: loggers and
// reporters may still run from other objects' destructors while the process
// ends, and must find a closed connection there, not a dead object.
alignas(IOConnectionLogfile) unsigned char log_file_storage[sizeof(IOConnectionLogfile)];

IOConnectionLogfile* static_log_file() {
    static IOConnectionLogfile* const instance =
        new (log_file_storage) IOConnectionLogfile(nullptr, nullptr, 3);
    return instance;
}

// Made at start-up, not at first use; unloading closes the file.
struct LogFileCloser {
    LogFileCloser() { static_log_file(); }
    ~LogFileCloser() {
        IOConnectionLogfile* connection = static_log_file();
        if (connection->IsOpen()) connection->Close();
    }
};
LogFileCloser log_file_closer;
}  // namespace

IOConnectionLogfile& log_file_connection() { return *static_log_file(); }

}}  // namespace QZ_VRN::BRQ
