// A record is built only after the two cheap tests (enabled, mask bit)
// have passed, so a filtered record costs no allocation and no formatting.
#include "adapter/brq_logger.h"

#include <cstdio>

#include "adapter/io_connection.h"

namespace QZ_VRN { namespace BRQ {

namespace {
int32_t from_connection_code(int32_t code) {
    switch (code) {
    case 0: return 0;
    case -1: return -10;
    case -2: return -9;
    case -3: return -7;
    case -4: return -1;
    default: return -5;
    }
}

int32_t from_open_code(int32_t code) {
    switch (code) {
    case -10: return -3;
    case -8: return -4;
    case -4: return -1;
    case -2: return -9;
    default: return -10;
    }
}
}  // namespace

BRQ_Logger::BRQ_Logger(IOConnection* connection, uint32_t record_size)
    : connection_(connection), record_size_(record_size), open_(false), enabled_(false),
      mask_(MASK_ERROR), wanted_(0) {}

BRQ_Logger::~BRQ_Logger() {
    if (open_ && connection_) connection_->Close();
}

int32_t BRQ_Logger::Open(const char* path, int32_t mode) {
    if (open_) return -3;
    if (!connection_) return -10;
    int32_t code = connection_->Open(path, mode);
    if (code != 0) return from_open_code(code);
    open_ = true;
    return 0;
}

int32_t BRQ_Logger::Close() {
    if (!open_) return -7;
    if (connection_) connection_->Close();
    open_ = false;
    return 0;
}

// The three record kinds differ only in bit and tag.
#define QLX_RECORD(bit, tag)                       \
    if (!enabled_) return 0;                       \
    if ((mask_ & (bit)) == 0) return 0;            \
    if (!open_ || !connection_) return -7;         \
    if (!format) return -9;                        \
    va_list args;                                  \
    va_start(args, format);                        \
    int32_t result = Write((tag), format, args);   \
    va_end(args);                                  \
    return result

int32_t BRQ_Logger::Trace(const char* format, ...) { QLX_RECORD(MASK_TRACE, 'M'); }
int32_t BRQ_Logger::Error(const char* format, ...) { QLX_RECORD(MASK_ERROR, 'E'); }
int32_t BRQ_Logger::Debug(const char* format, ...) { QLX_RECORD(MASK_DEBUG, 'D'); }

#undef QLX_RECORD

void BRQ_Logger::SetEnabled(bool enabled) {
    enabled_ = enabled;
    wanted_ = enabled_ ? mask_ : 0;
}
void BRQ_Logger::SetMask(uint32_t mask) {
    mask_ = mask;
    wanted_ = enabled_ ? mask_ : 0;
}
bool BRQ_Logger::IsEnabled() { return enabled_; }
uint32_t BRQ_Logger::GetMask() { return mask_; }

// Text longer than the record is cut at the record's end (its last byte
// stays the terminator): a diagnostic line is better shortened than lost.
int32_t BRQ_Logger::Write(char tag, const char* format, va_list args) {
    if (!connection_) return -7;
    IOBuffer* record = nullptr;
    int32_t code = connection_->AllocateBuffer(&record, record_size_);
    if (code != 0) return from_connection_code(code);
    if (!record) return -1;
    if (!record->data || record->capacity < 2) {
        connection_->ReleaseBuffer(record);
        return -1;
    }

    record->data[0] = tag;
    uint32_t room = record->capacity - 1;  // text and terminator
    int written = 0;
    if (format) {
        va_list copy;
        va_copy(copy, args);
        written = std::vsnprintf(record->data + 1, room, format, copy);
        va_end(copy);
    }
    uint32_t text_length = 0;
    if (written > 0)
        text_length = static_cast<uint32_t>(written) < room ? static_cast<uint32_t>(written)
                                                            : room - 1;
    record->data[1 + text_length] = '\0';
    record->length = 1 + text_length + 1;

    code = connection_->Write(record);
    // A refused record is still ours; give it back rather than lose it.
    if (code != 0) connection_->ReleaseBuffer(record);
    return from_connection_code(code);
}

BRQ_Logger_Dummy::BRQ_Logger_Dummy() : BRQ_Logger(nullptr, kRecordSize) {}

int32_t BRQ_Logger_Dummy::Open(const char*, int32_t) { return 0; }
int32_t BRQ_Logger_Dummy::Close() { return 0; }
int32_t BRQ_Logger_Dummy::Trace(const char*, ...) { return 0; }
int32_t BRQ_Logger_Dummy::Error(const char*, ...) { return 0; }
int32_t BRQ_Logger_Dummy::Debug(const char*, ...) { return 0; }
void BRQ_Logger_Dummy::SetEnabled(bool) {}
void BRQ_Logger_Dummy::SetMask(uint32_t) {}

}}  // namespace QZ_VRN::BRQ
