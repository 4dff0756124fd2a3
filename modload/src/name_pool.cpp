#include "name_pool.h"

#include <cstring>
#include <stdexcept>

namespace qlx_modload {

void NamePool::reserve(size_t total_length, size_t count) {
    size_ = total_length + count;
    used_ = 0;
    block_.reset(size_ == 0 ? nullptr : new char[size_]);
}

std::string_view NamePool::keep(std::string_view name) {
    // A caller that reserved too little is a fault of the loader, not of a file.
    if (used_ > size_ || name.size() >= size_ - used_) throw std::logic_error("name pool overrun");
    char* at = block_.get() + used_;
    // A name a file does not give (no section name table) is a view of no
    // bytes at all, whose data() may be null: memcpy must not see it.
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    at[name.size()] = '\0';
    used_ += name.size() + 1;
    return std::string_view(at, name.size());
}

}  // namespace qlx_modload
