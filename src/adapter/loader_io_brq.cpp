// Target access while the probe waits in its loader, through the functions
// of the state block the adapter library handed out. A null block or a
// missing function is an operation not offered.
#include "adapter/loader_io.h"

#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_exception.h"

using namespace QZ_VRN;

loader_io_brq::loader_io_brq(LoaderStateBlock* block, RpcenvHandle* handle)
    : block_(block), handle_(handle) {}

bool loader_io_brq::Connect() {
    return block_ && block_->connect && block_->connect(block_->context) == 0;
}

uint32_t loader_io_brq::AllocateMemory(const char*, uint32_t, uint32_t) { return 0; }

bool loader_io_brq::ReadMemory(void* buffer, uint32_t address, uint32_t length) {
    return block_ && block_->read &&
           block_->read(block_->context, reinterpret_cast<uintptr_t>(buffer), address, length) == 0;
}

bool loader_io_brq::WriteMemory(const void* buffer, uint32_t address, uint32_t length) {
    return block_ && block_->write &&
           block_->write(block_->context, reinterpret_cast<uintptr_t>(buffer), address, length) ==
               0;
}

bool loader_io_brq::FillMemory(uint32_t address, uint32_t length, uint32_t value) {
    return block_ && block_->fill && block_->fill(block_->context, address, length, value) == 0;
}

void loader_io_brq::Execute(uint32_t entry) {
    if (!block_ || !block_->start) return;
    if (block_->start(block_->context, entry) != 0) return;
    // The loaded firmware now runs: the handshake makes the handle usable.
    // Its outcome is not ours to act on; a failure is reported, no more.
    rpcenv_guard<int32_t>(0, [&]() -> int32_t { return RPCENV_Client_Connect(handle_); });
}

void loader_io_brq::Close() {
    if (block_ && block_->close) block_->close(block_->context);
    delete this;
}
