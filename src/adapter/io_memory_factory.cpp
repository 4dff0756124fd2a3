#include <cstdlib>
#include <new>

#include "adapter/io_connection.h"

namespace QZ_VRN { namespace BRQ {

namespace {
const uint32_t kDefaultSize = 65536;
const uint32_t kAskForDefault = 0xFFFFFFFFu;
}  // namespace

int32_t IOMemoryFactory::Allocate(IOBuffer** out, uint32_t size) {
    if (size == kAskForDefault) size = maximum_ != 0 ? maximum_ : kDefaultSize;
    else if (maximum_ != 0 && size > maximum_) return -2;
    if (!out) return -2;
    IOBuffer* buffer = new (std::nothrow) IOBuffer();
    *out = buffer;
    if (!buffer) return -3;
    // The data area comes from the general heap so that any holder of the
    // record can give it back with the factory whatever its own allocator.
    buffer->data = static_cast<char*>(std::malloc(size));
    if (!buffer->data && size != 0) {
        delete buffer;
        *out = nullptr;
        return -1;
    }
    buffer->capacity = size;
    buffer->length = 0;
    buffer->magic = IOBUFFER_MAGIC;
    return 0;
}

int32_t IOMemoryFactory::Release(IOBuffer* buffer) {
    if (!buffer || buffer->magic != IOBUFFER_MAGIC) return -2;
    std::free(buffer->data);
    // A stale pointer to a freed record must not pass the magic test again.
    buffer->magic = 0;
    delete buffer;
    return 0;
}

}}  // namespace QZ_VRN::BRQ
