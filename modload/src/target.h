// The state of one target: its family, its regions' free space, the base
// images, the loaded modules in load order and the index of the globals
// they all define.
#ifndef QLX_MODLOAD_TARGET_H
#define QLX_MODLOAD_TARGET_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "family.h"
#include "failure.h"
#include "name_pool.h"
#include "region_allocator.h"
#include "symbol_index.h"

namespace qlx_modload {

// The names below are views: into the file while a load is planned, into
// the owner's pool once it is in the target (each ends before a NUL there).
struct PlacedSection {
    std::string_view name;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t alignment = 1;
    uint32_t type = 0;
    uint32_t flags = 0;
    size_t region = 0;
};

struct ExportedSymbol {
    std::string_view name;
    uint32_t address = 0;  // as a linker gives it: bit 0 set for a Thumb function
    uint32_t size = 0;
    uint8_t binding = 0;
    uint8_t type = 0;
};

struct RelocationTally {
    uint32_t type = 0;
    std::string name;
    uint32_t count = 0;
};

struct Module {
    uint32_t id = 0;  // unique over the target's life; definers and users refer to it
    std::string name;
    std::vector<PlacedSection> sections;
    std::vector<ExportedSymbol> globals;
    std::vector<uint32_t> dependencies;  // module ids, in first-use order
    std::vector<RelocationTally> relocations;
    std::vector<std::string> groups;  // COMDAT signatures this module brought
    NamePool names;                   // of its sections and globals
};

struct BaseSegment {
    uint32_t address = 0;
    uint32_t memory_size = 0;
    std::vector<uint8_t> bytes;  // the file's part; zeros follow up to memory_size
};

struct BaseImage {
    uint32_t id = 0;
    std::string name;
    std::vector<BaseSegment> segments;
    NamePool names;  // of its globals, which the symbol index refers to
};

struct Target {
    const Family* family = nullptr;
    uint32_t elf_flags = 0;
    bool elf_flags_known = false;
    RegionAllocator regions;
    std::vector<BaseImage> bases;
    // Held by pointer: the texts the list hands out stay where they are
    // while other modules come and go.
    std::vector<std::unique_ptr<Module>> modules;
    SymbolIndex symbols;
    std::unordered_map<std::string, uint32_t> groups;  // COMDAT signature -> id of the module holding it
    uint32_t next_id = 1;
    std::string last_error;

    const Module* module_by_id(uint32_t id) const;
    // "module 'a.o'" or "base image 'app.elf'".
    std::string definer_name(uint32_t id) const;
};

}  // namespace qlx_modload

#endif
