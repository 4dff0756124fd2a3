// What a load works out before it writes anything: where each section
// goes, its final bytes, what each symbol resolves to, and what the module
// will add to the list. Discarded whole when any step refuses.
#ifndef QLX_MODLOAD_LOAD_PLAN_H
#define QLX_MODLOAD_LOAD_PLAN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "elf_reader.h"
#include "family.h"
#include "failure.h"
#include "region_allocator.h"
#include "target.h"

namespace qlx_modload {

struct PlannedSection {
    uint32_t elf_index = 0;  // 0 for the COMMON block, which no section of the file holds
    PlacedSection placed;
    uint8_t* bytes = nullptr;  // placed.size bytes of the working copy, final once relocated; null for bss
    bool nobits = false;
};

struct ResolvedSymbol {
    enum State { defined, undefined_weak, undefined, in_dropped_group, not_loaded, unused };
    State state = unused;
    uint32_t value = 0;    // as a symbol table gives it (Thumb bit included)
    uint8_t type = 0;
    uint32_t definer = 0;  // the id of the base image or module defining it; 0: this module
    bool referenced = false;
    uint32_t first_section = 0;  // where the first relocation naming it is, for messages
    uint32_t first_offset = 0;
};

struct LoadPlan {
    std::string name;
    const ElfObject* object = nullptr;
    // The file's bytes when the loader may change them (it read the file
    // itself): the sections are relocated where they are, with no copy.
    uint8_t* writable_file = nullptr;
    // Otherwise one block holding a copy of every loaded section's bytes.
    std::unique_ptr<uint8_t[]> section_bytes;
    ObjectFeatures features;
    RegionAllocator regions;                 // the target's, with this module's space taken
    std::vector<int32_t> section_plan;       // ELF section index -> index into sections, or -1
    std::vector<bool> dropped;               // ELF section index -> in a group already loaded
    std::vector<PlannedSection> sections;
    int32_t common_block = -1;               // index into sections
    std::vector<uint32_t> common_offset;     // symbol index -> offset in the COMMON block
    std::vector<ResolvedSymbol> symbols;     // by symbol index
    std::vector<ExportedSymbol> exports;
    std::vector<uint32_t> dependencies;
    std::vector<RelocationTally> tallies;
    std::vector<std::string> new_groups;
};

// Marks the members of COMDAT groups the target already holds as dropped.
void select_groups(const Target& target, LoadPlan& plan);
// Places every allocated section (and the COMMON block) in the regions.
Failure plan_layout(const Target& target, LoadPlan& plan);
// Places the bss block of the module's COMMON symbols.
Failure place_common_block(LoadPlan& plan, uint32_t size, uint32_t alignment);
// Resolves every symbol against the module itself and the target.
Failure resolve_symbols(const Target& target, LoadPlan& plan);
// Applies every relocation of the placed sections to their bytes.
Failure apply_relocations(const Target& target, LoadPlan& plan);
// Hands each placed section's final bytes (bss as zeros) to the writer.
Failure write_sections(const LoadPlan& plan, qlx_modload_writer writer, void* context);
// Adds the planned module to the target.
void commit_plan(Target& target, LoadPlan& plan);

// "a.o: .text+0x1c" for messages.
std::string place_label(const LoadPlan& plan, uint32_t section, uint32_t offset);
// The name a message gives a symbol: its own, or its section's for a section symbol.
std::string symbol_label(const ElfObject& object, uint32_t index);

}  // namespace qlx_modload

#endif
