// The operations of a target that change it: loading and unloading
// modules, adding base images. Each either succeeds in full or leaves the
// target as it was.
#ifndef QLX_MODLOAD_MODULE_LOADER_H
#define QLX_MODLOAD_MODULE_LOADER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.h"
#include "target.h"

namespace qlx_modload {

// writable: bytes itself when the caller lets the load change them (they
// are then left relocated, or partly so after a refusal); else null, and
// the load works on a copy of the sections.
Failure load_module(Target& target, const std::string& name, const uint8_t* bytes, size_t size,
                    qlx_modload_writer writer, void* context, uint8_t* writable = nullptr);
Failure unload_module(Target& target, const std::string& name);
Failure add_base_elf(Target& target, const std::string& name, const uint8_t* bytes, size_t size);
Failure add_base_symbols(Target& target, const std::string& name, const char* text, size_t size);
Failure write_base(const Target& target, qlx_modload_writer writer, void* context);

}  // namespace qlx_modload

#endif
