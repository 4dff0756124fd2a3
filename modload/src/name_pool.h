// The names a module or a base image keeps once its file is gone: copied
// into one block, each followed by a NUL, so that the texts the list hands
// out and the keys of the symbol index stay where they are for the owner's
// life, at one allocation per owner instead of one per name.
#ifndef QLX_MODLOAD_NAME_POOL_H
#define QLX_MODLOAD_NAME_POOL_H

#include <cstddef>
#include <memory>
#include <string_view>

namespace qlx_modload {

class NamePool {
public:
    // Room for names of total_length characters in all, count of them.
    void reserve(size_t total_length, size_t count);
    // Copies name into the room reserved; the view returned ends before a
    // NUL. The caller reserved enough for every name it keeps.
    std::string_view keep(std::string_view name);

private:
    std::unique_ptr<char[]> block_;  // never reallocated: views into it stay valid
    size_t size_ = 0;
    size_t used_ = 0;
};

}  // namespace qlx_modload

#endif
