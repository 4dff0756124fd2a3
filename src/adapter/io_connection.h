// Record-oriented connections beneath the diagnostic logger: a record
// buffer (IOBuffer), the factory that makes it (IOMemoryFactory), the
// abstract connection (IOConnection) and the one that turns each record
// into a line of a trace file (IOConnectionLogfile). Nothing here throws.
#ifndef QLX_IO_CONNECTION_H
#define QLX_IO_CONNECTION_H

#include <cstdint>
#include <string>

namespace QZ_VRN {
class uLogger;
}

namespace QZ_VRN { namespace BRQ {

const uint32_t IOBUFFER_MAGIC = 0x70707070;

struct IOBuffer {
    uint32_t magic;     // IOBUFFER_MAGIC when made by IOMemoryFactory
    uint32_t capacity;  // size of data in bytes
    uint32_t length;    // bytes in use
    char* data;         // owned
};

class IOMemoryFactory {
public:
    // maximum 0: no maximum.
    explicit IOMemoryFactory(uint32_t maximum = 0) : maximum_(maximum) {}
    virtual ~IOMemoryFactory() {}
    // Size 0xFFFFFFFF asks for the maximum (65536 without one). 0 and a
    // buffer; -1 no memory for the data; -2 bad argument; -3 no memory for
    // the buffer.
    virtual int32_t Allocate(IOBuffer** out, uint32_t size);
    // 0; -2 for null or a wrong magic (then nothing is freed).
    virtual int32_t Release(IOBuffer* buffer);

private:
    uint32_t maximum_;
};

class IOConnection {
public:
    virtual int32_t Open(const char* name, int32_t mode) = 0;
    virtual int32_t Close() = 0;
    virtual int32_t Read(void* buffer, uint32_t size) = 0;
    // Consumes the record on success (gives it back to its factory).
    virtual int32_t Write(IOBuffer* record) = 0;
    virtual int32_t GetHandle(void** out) = 0;
    virtual int32_t AllocateBuffer(IOBuffer** out, uint32_t size) = 0;
    virtual int32_t ReleaseBuffer(IOBuffer* record) = 0;
    virtual int32_t SetParameter(uint32_t value) = 0;
    virtual ~IOConnection() {}
};

class IOConnectionLogfile : public IOConnection {
public:
    // name and factory may be null (then the own factory serves). Not open.
    IOConnectionLogfile(const char* name, IOMemoryFactory* factory, int32_t stamp_kind);
    ~IOConnectionLogfile() override;
    IOConnectionLogfile(const IOConnectionLogfile&) = delete;
    IOConnectionLogfile& operator=(const IOConnectionLogfile&) = delete;

    // A non-null name replaces the stored one ("stdio": FTS_log.txt and
    // standard output; "": FTS_log.txt; else that file, emptied). Writes the
    // two opening lines. 0; -10 when already open; -8 no memory.
    int32_t Open(const char* name, int32_t mode) override;
    // 0; -3 when not open.
    int32_t Close() override;
    // Always -5: there is no input.
    int32_t Read(void* buffer, uint32_t size) override;
    // Tag byte 'E' gives an E line, 'M'/'D' an M line (tag dropped), any
    // other byte an M line starting with it. 0; -3 not open; -2 bad record
    // (null, no data, length 0, or no terminator within the record), which
    // stays with the caller.
    int32_t Write(IOBuffer* record) override;
    // *out = the writer (null when closed). 0; -2 for null out.
    int32_t GetHandle(void** out) override;
    // 0; -2 null out or size 0; -3 not open; -7 no factory; -4 / -11 / -1
    // from the factory's -3 / -4 / other failures.
    int32_t AllocateBuffer(IOBuffer** out, uint32_t size) override;
    int32_t ReleaseBuffer(IOBuffer* record) override;
    // 0; no effect.
    int32_t SetParameter(uint32_t value) override;

    bool IsOpen() const { return open_; }

private:
    uLogger* writer_;
    int32_t stamp_kind_;
    IOMemoryFactory* factory_;
    bool open_;
    std::string name_;
    IOMemoryFactory own_factory_;
};

// The process-wide instance every diagnostic logger writes through: made at
// start-up with no name, no factory and stamp kind 3; its file is closed at
// unload, but the object itself stays valid so a late record finds it
// closed rather than destroyed.
IOConnectionLogfile& log_file_connection();

}}  // namespace QZ_VRN::BRQ

#endif
