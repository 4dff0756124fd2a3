// The C interface: argument checks, the last error of each target, and the
// one place where a C++ exception (only std::bad_alloc is expected) turns
// into a status.
#include <new>
#include <string>
#include <vector>

#include "elf_format.h"
#include "file_bytes.h"
#include "module_loader.h"
#include "qlx_modload.h"
#include "target.h"

// The handle C callers hold. They see only a pointer to it; all state, including the last error
// text, lives in the Target inside.
struct qlx_modload_target {
    qlx_modload::Target state;
};

namespace {

using qlx_modload::Failure;

// Runs for successes as well as failures, so the stored text belongs to the latest guarded call
// and not to an older error.
int32_t finish(qlx_modload_target* target, const Failure& f) {
    target->state.last_error = f.text;
    return f.status;
}

// Runs body, which returns a Failure, and reduces its outcome to a status while keeping the text
// in the target. The target is dereferenced on every path, so each entry point rejects null before
// coming here.
template <typename Body>
int32_t guarded(qlx_modload_target* target, Body body) {
    try {
        // finish is called inside the try because copying the text can itself run out of memory.
        return finish(target, body());
    } catch (const std::bad_alloc&) {
        target->state.last_error = "the host is out of memory";
        return QLX_MODLOAD_ERR_MEMORY;
    } catch (const std::exception& e) {
        // Shares its status with the case above; only the text tells the two apart.
        target->state.last_error = std::string("internal error: ") + e.what();
        return QLX_MODLOAD_ERR_MEMORY;
    }
}

Failure argument_error(const std::string& text) { return qlx_modload::fail(QLX_MODLOAD_ERR_ARGUMENT, text); }

// Answers null both for a null target and for an index past the end. The callers report these
// differently, so they test target again themselves.
const qlx_modload::Module* module_at(const qlx_modload_target* target, uint32_t index) {
    if (target == nullptr || index >= target->state.modules.size()) return nullptr;
    return target->state.modules[index].get();
}

// Checks the caller's regions before any of them enters a target, and stops at the first problem
// found.
Failure check_regions(const qlx_modload_target_desc* desc) {
    // A null pointer is fine as long as the count is 0.
    if (desc->region_count != 0 && desc->regions == nullptr)
        return argument_error("region_count is " + std::to_string(desc->region_count) + " but regions is null");
    for (uint32_t i = 0; i < desc->region_count; ++i) {
        const qlx_modload_region& r = desc->regions[i];
        // Summed in 64 bits, since a region may end exactly at the top: 0xfffff000 + 0x1000 gives
        // 0x100000000 and passes, whereas in 32 bits it would wrap to 0.
        if (uint64_t{r.address} + r.size > 0x100000000ull)
            return argument_error("region " + std::to_string(i) + " (" + qlx_modload::hex(r.address) + ", " +
                                  qlx_modload::hex(r.size) + " bytes) runs past the end of the address space");
        if ((r.permissions & ~uint32_t{QLX_MODLOAD_READ | QLX_MODLOAD_WRITE | QLX_MODLOAD_EXECUTE}) != 0)
            return argument_error("region " + std::to_string(i) + ": permissions " +
                                  qlx_modload::hex(r.permissions) + " hold bits other than READ, WRITE, EXECUTE");
        // Comparing with earlier regions only covers each pair once.
        for (uint32_t k = 0; k < i; ++k) {
            const qlx_modload_region& o = desc->regions[k];
            // The ends are exclusive, so neighbours may touch: 0x1000 with size 0x1000 and a
            // region at 0x2000 do not overlap. An empty region counts as overlapping only when it
            // lies strictly inside another.
            if (uint64_t{r.address} < uint64_t{o.address} + o.size && uint64_t{o.address} < uint64_t{r.address} + r.size)
                return argument_error("regions " + std::to_string(k) + " and " + std::to_string(i) + " overlap");
        }
    }
    return Failure::none();
}

}  // namespace

extern "C" {

// Needs no target, and number may be null when only the text is wanted. The parts are packed one
// byte apart, so a version 1.2.3 would read 0x010203.
QLX_MODLOAD_API const char* QLX_MODLOAD_CALL qlx_modload_version(uint32_t* number) {
    if (number != nullptr)
        *number = (QLX_MODLOAD_VERSION_MAJOR << 16) | (QLX_MODLOAD_VERSION_MINOR << 8) | QLX_MODLOAD_VERSION_PATCH;
    return QLX_MODLOAD_VERSION_STRING;
}

// On success the caller owns the handle and gives it back through qlx_modload_destroy. *target is
// cleared before the other checks, so a refused description leaves null there and not an old
// value.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_create(const qlx_modload_target_desc* desc,
                                                           qlx_modload_target** target) {
    if (target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    *target = nullptr;
    if (desc == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    const qlx_modload::Family* family = qlx_modload::find_family(desc->machine);
    if (family == nullptr) return QLX_MODLOAD_ERR_UNSUPPORTED;
    // Only the status survives here: without a target there is nowhere to keep the text that
    // check_regions wrote.
    if (check_regions(desc).failed()) return QLX_MODLOAD_ERR_ARGUMENT;
    try {
        auto* t = new qlx_modload_target;
        t->state.family = family;
        t->state.elf_flags = desc->elf_flags;
        // When this is false, the first base ELF added supplies the flags; when it is true, even
        // that first one is checked against the flags given here.
        t->state.elf_flags_known = desc->elf_flags_known != 0;
        for (uint32_t i = 0; i < desc->region_count; ++i) t->state.regions.add_region(desc->regions[i]);
        *target = t;
        return QLX_MODLOAD_OK;
    } catch (const std::bad_alloc&) {
        return QLX_MODLOAD_ERR_MEMORY;
    }
}

// Null is allowed, as for any delete. The names and error text handed out earlier point into the
// target and end with it.
QLX_MODLOAD_API void QLX_MODLOAD_CALL qlx_modload_destroy(qlx_modload_target* target) { delete target; }

// The pointer leads into the target's own string, so a caller who needs the text beyond the next
// call on this target must copy it. A null target reads as an empty text.
QLX_MODLOAD_API const char* QLX_MODLOAD_CALL qlx_modload_last_error(const qlx_modload_target* target) {
    return target == nullptr ? "" : target->state.last_error.c_str();
}

// The image's names and segment contents are kept in the target, so the caller's buffer is needed
// only during the call.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_add_base_elf(qlx_modload_target* target, const char* name,
                                                                 const void* bytes, size_t size) {
    if (target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    return guarded(target, [&] {
        // Null bytes with size 0 get through here and are left for the ELF reader to judge.
        if (name == nullptr || (bytes == nullptr && size != 0)) return argument_error("name or bytes is null");
        return qlx_modload::add_base_elf(target->state, name, static_cast<const uint8_t*>(bytes), size);
    });
}

// Same as qlx_modload_add_base_elf, with the bytes read from a file and released when the lambda
// returns.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_add_base_elf_file(qlx_modload_target* target, const char* path) {
    if (target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    return guarded(target, [&] {
        if (path == nullptr) return argument_error("path is null");
        qlx_modload::FileBytes bytes;
        Failure f = qlx_modload::read_file_bytes(path, &bytes);
        if (f.failed()) return f;
        // The image is named by the path's base name, which is what later messages about it show.
        return qlx_modload::add_base_elf(target->state, qlx_modload::base_name(path), bytes.data.get(), bytes.size);
    });
}

// The text is bounded by size and needs no terminating NUL. Empty text is accepted and adds an
// image without symbols.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_add_base_symbols(qlx_modload_target* target, const char* name,
                                                                     const char* text, size_t size) {
    if (target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    return guarded(target, [&] {
        if (name == nullptr || (text == nullptr && size != 0)) return argument_error("name or text is null");
        return qlx_modload::add_base_symbols(target->state, name, text, size);
    });
}

// Sends the base segments to the writer, image by image in the order added, filling the part of a
// segment beyond its file bytes with zeros. The first nonzero answer from the writer stops the run
// and becomes a write error, with earlier pieces already delivered.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_write_base(qlx_modload_target* target,
                                                               qlx_modload_writer writer, void* context) {
    if (target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    return guarded(target, [&] {
        if (writer == nullptr) return argument_error("writer is null");
        return qlx_modload::write_base(target->state, writer, context);
    });
}

// The caller's bytes are const, so unlike qlx_modload_load_file this passes no writable buffer to
// load_module.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_load(qlx_modload_target* target, const char* name,
                                                         const void* bytes, size_t size,
                                                         qlx_modload_writer writer, void* context) {
    if (target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    return guarded(target, [&] {
        if (name == nullptr || (bytes == nullptr && size != 0) || writer == nullptr)
            return argument_error("name, bytes or writer is null");
        // Must follow the null check, because it reads through name.
        if (*name == '\0') return argument_error("the module name is empty");
        return qlx_modload::load_module(target->state, name, static_cast<const uint8_t*>(bytes), size, writer,
                                        context);
    });
}

QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_load_file(qlx_modload_target* target, const char* path,
                                                              qlx_modload_writer writer, void* context) {
    if (target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    return guarded(target, [&] {
        if (path == nullptr || writer == nullptr) return argument_error("path or writer is null");
        qlx_modload::FileBytes bytes;
        Failure f = qlx_modload::read_file_bytes(path, &bytes);
        if (f.failed()) return f;
        // The name is derived here and not given by the caller, so the check for an empty one has
        // to wait until now.
        const std::string name = qlx_modload::base_name(path);
        if (name.empty()) return argument_error(std::string(path) + ": the path has no file name");
        // The bytes are the loader's own: the sections are relocated in them.
        return qlx_modload::load_module(target->state, name, bytes.data.get(), bytes.size, writer, context,
                                        bytes.data.get());
    });
}

// Modules are addressed by name here, whereas the query functions below take a position in the
// module list.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_unload(qlx_modload_target* target, const char* name) {
    if (target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    return guarded(target, [&] {
        if (name == nullptr) return argument_error("name is null");
        return qlx_modload::unload_module(target->state, name);
    });
}

// *address is written only when the symbol is found. Null arguments return before guarded, so they
// leave the last error text as it was.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_lookup(const qlx_modload_target* target, const char* symbol,
                                                           uint32_t* address) {
    if (target == nullptr || symbol == nullptr || address == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    // The lookup leaves symbols and modules alone but does store the last error, hence the cast.
    // For that reason two threads must not look up in the same target at once without a lock,
    // const or not.
    auto* t = const_cast<qlx_modload_target*>(target);
    return guarded(t, [&] {
        const qlx_modload::Definition* d = target->state.symbols.find(symbol);
        if (d == nullptr)
            return qlx_modload::fail(QLX_MODLOAD_ERR_NOT_FOUND,
                                     "no module and no base image defines " + qlx_modload::quoted(symbol));
        *address = d->address;
        return Failure::none();
    });
}

QLX_MODLOAD_API uint32_t QLX_MODLOAD_CALL qlx_modload_module_count(const qlx_modload_target* target) {
    return target == nullptr ? 0 : static_cast<uint32_t>(target->state.modules.size());
}

// Gives the counts that bound the index of the four functions below. Null arguments and a bad
// position get different statuses, and info is filled only on success. None of these queries goes
// through guarded, so a failure here sets no error text.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module(const qlx_modload_target* target, uint32_t module,
                                                           qlx_modload_module_info* info) {
    const qlx_modload::Module* m = module_at(target, module);
    if (info == nullptr || target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    if (m == nullptr) return QLX_MODLOAD_ERR_NOT_FOUND;
    // Borrowed from the module, so it must not be used once the module is gone.
    info->name = m->name.c_str();
    info->section_count = static_cast<uint32_t>(m->sections.size());
    info->symbol_count = static_cast<uint32_t>(m->globals.size());
    info->dependency_count = static_cast<uint32_t>(m->dependencies.size());
    // The number of tally entries, one per kind, and not the number of relocations.
    info->relocation_kind_count = static_cast<uint32_t>(m->relocations.size());
    return QLX_MODLOAD_OK;
}

QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module_section(const qlx_modload_target* target,
                                                                   uint32_t module, uint32_t index,
                                                                   qlx_modload_section_info* info) {
    const qlx_modload::Module* m = module_at(target, module);
    if (info == nullptr || target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    // The null test comes first because m is dereferenced for the size; an index equal to the size
    // is already out of range.
    if (m == nullptr || index >= m->sections.size()) return QLX_MODLOAD_ERR_NOT_FOUND;
    const qlx_modload::PlacedSection& s = m->sections[index];
    info->name = s.name.data();  // NUL-terminated in the module's pool
    info->address = s.address;
    info->size = s.size;
    info->alignment = s.alignment;
    info->type = s.type;
    info->flags = s.flags;
    return QLX_MODLOAD_OK;
}

// The index runs over the module's globals, up to symbol_count.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module_symbol(const qlx_modload_target* target,
                                                                  uint32_t module, uint32_t index,
                                                                  qlx_modload_symbol_info* info) {
    const qlx_modload::Module* m = module_at(target, module);
    if (info == nullptr || target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    if (m == nullptr || index >= m->globals.size()) return QLX_MODLOAD_ERR_NOT_FOUND;
    const qlx_modload::ExportedSymbol& s = m->globals[index];
    info->name = s.name.data();  // NUL-terminated in the module's pool
    info->address = s.address;
    info->size = s.size;
    info->binding = s.binding;
    info->type = s.type;
    // Set so that the caller's struct keeps no leftover value in this field.
    info->reserved = 0;
    return QLX_MODLOAD_OK;
}

QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module_dependency(const qlx_modload_target* target,
                                                                      uint32_t module, uint32_t index,
                                                                      const char** name) {
    const qlx_modload::Module* m = module_at(target, module);
    if (name == nullptr || target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    if (m == nullptr || index >= m->dependencies.size()) return QLX_MODLOAD_ERR_NOT_FOUND;
    // Dependencies are stored as module ids, not positions, so the id has to be resolved before
    // there is a name to return.
    const qlx_modload::Module* d = target->state.module_by_id(m->dependencies[index]);
    if (d == nullptr) return QLX_MODLOAD_ERR_NOT_FOUND;
    *name = d->name.c_str();
    return QLX_MODLOAD_OK;
}

// One entry for each relocation kind, up to relocation_kind_count. Adding up count over all
// entries gives the total of the tally; type_name is borrowed from the module like the other
// names.
QLX_MODLOAD_API int32_t QLX_MODLOAD_CALL qlx_modload_module_relocations(const qlx_modload_target* target,
                                                                       uint32_t module, uint32_t index,
                                                                       qlx_modload_relocation_count* count) {
    const qlx_modload::Module* m = module_at(target, module);
    if (count == nullptr || target == nullptr) return QLX_MODLOAD_ERR_ARGUMENT;
    if (m == nullptr || index >= m->relocations.size()) return QLX_MODLOAD_ERR_NOT_FOUND;
    const qlx_modload::RelocationTally& r = m->relocations[index];
    count->type_name = r.name.c_str();
    count->type = r.type;
    count->count = r.count;
    return QLX_MODLOAD_OK;
}

}  // extern "C"
