// Target access of a program loader, and the implementation over the state
// block that an adapter library hands out while the probe waits in its loader.
#ifndef QLX_LOADER_IO_H
#define QLX_LOADER_IO_H

#include <cstdint>

#include "qlx4xx_varp.h"

class loader_io {
public:
    virtual ~loader_io() {}
    virtual bool Connect() = 0;
    virtual uint32_t AllocateMemory(const char* name, uint32_t size, uint32_t alignment) = 0;
    virtual bool ReadMemory(void* buffer, uint32_t address, uint32_t length) = 0;
    virtual bool WriteMemory(const void* buffer, uint32_t address, uint32_t length) = 0;
    virtual bool FillMemory(uint32_t address, uint32_t length, uint32_t value) = 0;
    virtual void Execute(uint32_t entry) = 0;
    virtual void Notify(uint32_t, uint32_t) {}
    virtual void Close() = 0;
};

namespace QZ_VRN {
// The first word of a state block: what tells it from any other pointer the
// adapter's state call may answer.
const uint32_t LOADER_BLOCK_MAGIC = 0x0FACE0FF;
}  // namespace QZ_VRN

// The state block: one machine word per field (32 bits on the Windows
// build, where the offsets are 0, 4, 8, ... 32; pointer-sized elsewhere,
// after the two leading 32-bit words).
extern "C" {
typedef int32_t (QLX_CALL *loader_block_connect_fn)(uintptr_t context);
typedef int32_t (QLX_CALL *loader_block_access_fn)(uintptr_t context, uintptr_t first,
                                                   uintptr_t second, uintptr_t third);
typedef int32_t (QLX_CALL *loader_block_start_fn)(uintptr_t context, uintptr_t entry);
typedef int32_t (QLX_CALL *loader_block_close_fn)(uintptr_t context);
}

struct LoaderStateBlock {
    uint32_t magic;  // LOADER_BLOCK_MAGIC
    uint32_t unused;
    uintptr_t context;
    loader_block_connect_fn connect;
    loader_block_access_fn write;  // (context, buffer, address, length)
    loader_block_access_fn read;   // (context, buffer, address, length)
    loader_block_access_fn fill;   // (context, address, length, value)
    loader_block_start_fn start;
    loader_block_close_fn close;
};

struct RpcenvHandle;

class loader_io_brq : public loader_io {
public:
    loader_io_brq(LoaderStateBlock* block, RpcenvHandle* handle);
    bool Connect() override;
    uint32_t AllocateMemory(const char* name, uint32_t size, uint32_t alignment) override;
    bool ReadMemory(void* buffer, uint32_t address, uint32_t length) override;
    bool WriteMemory(const void* buffer, uint32_t address, uint32_t length) override;
    bool FillMemory(uint32_t address, uint32_t length, uint32_t value) override;
    // Starts the loaded program, then runs the client-connect handshake.
    void Execute(uint32_t entry) override;
    // Calls the block's close function, then deletes this object.
    void Close() override;

private:
    LoaderStateBlock* block_;
    RpcenvHandle* handle_;
};

#endif
