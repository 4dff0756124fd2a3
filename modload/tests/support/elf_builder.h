// Builds small ELF32 little-endian objects byte by byte, for the cases a
// compiler does not make: RELA sections, chosen addends, and malformed
// files (the tests edit the bytes that bytes() answers).
#ifndef QLX_MODLOAD_TESTS_ELF_BUILDER_H
#define QLX_MODLOAD_TESTS_ELF_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace modload_test {

class ElfBuilder {
public:
    struct Section {
        std::string name;
        uint32_t type = 1;
        uint32_t flags = 0;
        std::vector<uint8_t> data;
        uint32_t size = 0;  // for SHT_NOBITS
        uint32_t alignment = 4;
        uint32_t link = 0, info = 0, entry_size = 0;
        uint32_t offset = 0;  // filled in by bytes()
    };
    struct Relocation {
        uint32_t offset, type, symbol;
        int32_t addend;
    };

    explicit ElfBuilder(uint16_t machine = 40, uint16_t type = 1, uint32_t flags = 0x05000000);

    // Returns the section's index.
    uint32_t add_section(const std::string& name, uint32_t type, uint32_t flags, std::vector<uint8_t> data,
                         uint32_t alignment = 4);
    uint32_t add_bss(const std::string& name, uint32_t size, uint32_t alignment = 4);
    // Returns the symbol's index. Locals must come before globals.
    uint32_t add_symbol(const std::string& name, uint32_t value, uint32_t size, uint8_t binding, uint8_t type,
                        uint16_t section);
    // Relocations of section target, REL or RELA by rela (one kind per target).
    void add_relocation(uint32_t target, uint32_t offset, uint32_t type, uint32_t symbol, int32_t addend = 0,
                        bool rela = false);
    // A COMDAT group of these member sections, named by symbol signature.
    uint32_t add_group(uint32_t signature, const std::vector<uint32_t>& members);

    std::vector<uint8_t> bytes();
    // Where section index's header starts in bytes() (after bytes() ran).
    uint32_t section_header_offset(uint32_t index) const { return section_headers_ + 40 * index; }
    uint32_t symbol_table_index() const { return symtab_index_; }
    uint32_t string_table_index() const { return strtab_index_; }
    const Section& section(uint32_t index) const { return sections_[index]; }

private:
    uint16_t machine_, type_;
    uint32_t flags_;
    std::vector<Section> sections_;
    std::vector<uint8_t> symbols_;  // 16-byte records, the null symbol first
    std::string strings_{'\0'};
    uint32_t first_global_ = 0;
    struct RelocationSet {
        uint32_t target;
        bool rela;
        std::vector<Relocation> entries;
    };
    std::vector<RelocationSet> relocations_;
    struct Group {
        uint32_t signature;
        std::vector<uint32_t> members;
        uint32_t index;
    };
    std::vector<Group> groups_;
    uint32_t section_headers_ = 0, symtab_index_ = 0, strtab_index_ = 0;
};

void put16(std::vector<uint8_t>& b, uint32_t at, uint32_t v);
void put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v);
uint32_t get32(const std::vector<uint8_t>& b, uint32_t at);
std::vector<uint8_t> words(std::initializer_list<uint32_t> values);

}  // namespace modload_test

#endif
