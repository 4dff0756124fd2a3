// Reads an ELF32 little-endian file held in memory: the header, the section
// headers, the symbol table, the relocation sections and the section
// groups. Every offset, size, index and count is checked against what is
// present before it is used; what is kept is bounded by the file's size.
// The object refers into the caller's bytes, which must outlive it.
#ifndef QLX_MODLOAD_ELF_READER_H
#define QLX_MODLOAD_ELF_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace qlx_modload {

struct ElfSection {
    std::string_view name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t address = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t alignment = 1;  // sh_addralign, 0 read as 1
    uint32_t entry_size = 0;
    const uint8_t* bytes = nullptr;  // null for SHT_NOBITS
    int32_t group = -1;              // index into ElfObject::groups, or -1
};

struct ElfSymbol {
    std::string_view name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t binding = 0;
    uint8_t type = 0;
    uint16_t section = 0;  // st_shndx: a section index, SHN_ABS or SHN_COMMON
};

struct ElfRelocation {
    uint32_t offset = 0;
    uint32_t type = 0;
    uint32_t symbol = 0;
    int32_t addend = 0;  // RELA only; a REL addend is in the place
};

struct ElfRelocationSection {
    uint32_t index = 0;   // the SHT_REL/SHT_RELA section itself
    uint32_t target = 0;  // the section it relocates (sh_info)
    bool explicit_addends = false;
    const uint8_t* entries = nullptr;
    uint32_t count = 0;

    ElfRelocation entry(uint32_t i) const;
};

struct ElfGroup {
    uint32_t index = 0;  // the SHT_GROUP section
    std::string_view signature;
    bool comdat = false;
    std::vector<uint32_t> members;
};

struct ElfSegment {
    uint32_t virtual_address = 0;
    uint32_t physical_address = 0;
    uint32_t file_size = 0;
    uint32_t memory_size = 0;
    const uint8_t* bytes = nullptr;
};

enum class ElfKind { relocatable, executable };

class ElfObject {
public:
    // Reads bytes[0, size) as a file of the given kind for machine (an
    // e_machine value). name is the file's name in every message.
    Failure read(std::string name, const uint8_t* bytes, size_t size, ElfKind kind, uint16_t machine);

    const std::string& name() const { return name_; }
    uint32_t flags() const { return flags_; }
    uint16_t machine() const { return machine_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    const std::vector<ElfRelocationSection>& relocation_sections() const { return relocation_sections_; }
    const std::vector<ElfGroup>& groups() const { return groups_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    // "section 3 (.text)" for messages.
    std::string section_label(uint32_t index) const;
    // The section named name, or null.
    const ElfSection* find_section(std::string_view name) const;

private:
    Failure format_error(const std::string& what) const;
    Failure read_header(ElfKind kind, uint16_t machine);
    Failure read_section_headers();
    Failure check_section_overlaps() const;
    Failure read_section_names();
    Failure read_symbols();
    Failure read_relocation_sections();
    Failure read_groups();
    Failure read_segments();
    // field names the owner for a message only: "<owner> <index>: <field>".
    Failure string_at(uint32_t table, uint32_t offset, const char* owner, uint32_t index, const char* field,
                      std::string_view* out) const;

    std::string name_;
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    uint16_t type_ = 0;
    uint16_t machine_ = 0;
    uint32_t flags_ = 0;
    uint32_t section_header_offset_ = 0;
    uint32_t section_count_ = 0;
    uint32_t section_names_index_ = 0;
    uint32_t program_header_offset_ = 0;
    uint32_t program_header_count_ = 0;
    uint32_t symbol_table_index_ = 0;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
    std::vector<ElfRelocationSection> relocation_sections_;
    std::vector<ElfGroup> groups_;
    std::vector<ElfSegment> segments_;
};

// The name of an e_machine value for messages ("ARM", "RISC-V", or the number).
std::string machine_name(uint16_t machine);

}  // namespace qlx_modload

#endif
