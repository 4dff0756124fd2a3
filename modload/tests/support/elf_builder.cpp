/*
 * Collects sections, symbols, relocations and groups through the add_ methods, then lays them out
 * as one ELF32 image in bytes(). Symbols are encoded into 16-byte records as they are added, while
 * relocations and groups wait as structures and become sections of their own only in a copy of the
 * section list. The indexes that add_section handed out therefore stay valid, and bytes() can run
 * again. Those indexes tie the parts together: a symbol names its section, a relocation its target
 * section and its symbol. Header positions and file offsets are known only once bytes() has run.
 */
#include "elf_builder.h"

namespace modload_test {

// Overwrites two bytes that must already exist, since the vector is not grown; bits of v above the
// low 16 are dropped.
void put16(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first whatever the host's byte order: 0x05000000 is stored as 00 00 00 05. The four
// bytes must already exist.
void put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, uint32_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b(values.size() * 4);
    uint32_t at = 0;
    for (uint32_t v : values) {
        put32(b, at, v);
        at += 4;
    }
    return b;
}

ElfBuilder::ElfBuilder(uint16_t machine, uint16_t type, uint32_t flags)
    : machine_(machine), type_(type), flags_(flags) {
    // ELF reserves section 0 and symbol 0 as null entries. Taking both places here makes the first
    // added section and the first added symbol index 1.
    sections_.push_back(Section{});
    sections_[0].type = 0;
    sections_[0].alignment = 0;
    symbols_.assign(16, 0);
}

uint32_t ElfBuilder::add_section(const std::string& name, uint32_t type, uint32_t flags, std::vector<uint8_t> data,
                                 uint32_t alignment) {
    Section s;
    s.name = name;
    s.type = type;
    s.flags = flags;
    // The size has to be read before the next line moves data away.
    s.size = static_cast<uint32_t>(data.size());
    s.data = std::move(data);
    s.alignment = alignment;
    sections_.push_back(std::move(s));
    // bytes() copies these sections first and in this order, so the position here is also the
    // index in the finished file.
    return static_cast<uint32_t>(sections_.size() - 1);
}

uint32_t ElfBuilder::add_bss(const std::string& name, uint32_t size, uint32_t alignment) {
    // Type 8 is SHT_NOBITS and flags 3 are write plus alloc. The section holds no data, so the
    // size add_section took from it is 0 and is set by hand afterwards.
    const uint32_t index = add_section(name, 8, 3, {}, alignment);
    sections_[index].size = size;
    return index;
}

uint32_t ElfBuilder::add_symbol(const std::string& name, uint32_t value, uint32_t size, uint8_t binding,
                                uint8_t type, uint16_t section) {
    // The string table starts with one NUL, so the first name sits at offset 1; after a
    // three-letter name the next one is at 5.
    const uint32_t name_offset = static_cast<uint32_t>(strings_.size());
    strings_ += name;
    strings_ += '\0';
    const uint32_t at = static_cast<uint32_t>(symbols_.size());
    symbols_.resize(at + 16);
    put32(symbols_, at, name_offset);
    put32(symbols_, at + 4, value);
    put32(symbols_, at + 8, size);
    // Binding goes in the high four bits and type in the low four: a weak (2) function (2) gives
    // 0x22. Byte 13, the visibility, keeps the zero from resize.
    symbols_[at + 12] = static_cast<uint8_t>((binding << 4) | type);
    put16(symbols_, at + 14, section);
    const uint32_t index = at / 16;
    // Ends up one past the last local symbol, the value ELF wants in the symbol table's sh_info.
    // This is why locals have to be added before globals.
    if (binding == 0) first_global_ = index + 1;
    return index;
}

void ElfBuilder::add_relocation(uint32_t target, uint32_t offset, uint32_t type, uint32_t symbol, int32_t addend,
                                bool rela) {
    // Entries with the same target and kind share one set, and so one relocation section, in the
    // order they were added.
    for (RelocationSet& set : relocations_)
        if (set.target == target && set.rela == rela) {
            set.entries.push_back({offset, type, symbol, addend});
            return;
        }
    relocations_.push_back({target, rela, {{offset, type, symbol, addend}}});
}

// The result is the position in the group list, not a section index; the group's section index is
// assigned in bytes().
uint32_t ElfBuilder::add_group(uint32_t signature, const std::vector<uint32_t>& members) {
    groups_.push_back({signature, members, 0});
    return static_cast<uint32_t>(groups_.size() - 1);
}

std::vector<uint8_t> ElfBuilder::bytes() {
    std::vector<Section> all = sections_;
    // Groups, then the symbol and string tables, then the relocations:
    // each a section of its own, indexes known before the headers go out.
    for (Group& g : groups_) {
        Section s;
        s.name = ".group";
        s.type = 17;
        s.alignment = 4;
        s.entry_size = 4;
        s.info = g.signature;
        // A group's data is a flag word, 1 for COMDAT, followed by the section indexes of its
        // members.
        std::vector<uint8_t> d = words({1});
        for (uint32_t m : g.members) {
            const auto w = words({m});
            d.insert(d.end(), w.begin(), w.end());
        }
        s.data = d;
        s.size = static_cast<uint32_t>(d.size());
        g.index = static_cast<uint32_t>(all.size());
        all.push_back(s);
    }
    // Both indexes are fixed before the two tables are pushed, because the symbol table's header
    // has to link to the string table that comes right after it.
    symtab_index_ = static_cast<uint32_t>(all.size());
    strtab_index_ = symtab_index_ + 1;
    Section symtab;
    symtab.name = ".symtab";
    symtab.type = 2;
    symtab.data = symbols_;
    symtab.size = static_cast<uint32_t>(symbols_.size());
    symtab.link = strtab_index_;
    // The null symbol counts as a local, so the value is at least 1 even when no local was added.
    symtab.info = first_global_ ? first_global_ : 1;
    symtab.entry_size = 16;
    all.push_back(symtab);
    Section strtab;
    strtab.name = ".strtab";
    strtab.type = 3;
    strtab.data.assign(strings_.begin(), strings_.end());
    strtab.size = static_cast<uint32_t>(strtab.data.size());
    strtab.alignment = 1;
    all.push_back(strtab);
    // The group sections were made before the symbol table had an index, so their link to it is
    // filled in here.
    for (Group& g : groups_) all[g.index].link = symtab_index_;
    for (const RelocationSet& set : relocations_) {
        Section r;
        r.name = std::string(set.rela ? ".rela" : ".rel") + all[set.target].name;
        r.type = set.rela ? 4 : 9;
        r.entry_size = set.rela ? 12 : 8;
        r.link = symtab_index_;
        r.info = set.target;
        for (const Relocation& e : set.entries) {
            // The symbol index takes the upper 24 bits and the type the low 8: symbol 1 with type
            // 19 gives 0x113. A REL entry has no addend field, so for that kind the addend given
            // to add_relocation is not written and must already be in the target's data.
            const auto w = set.rela ? words({e.offset, (e.symbol << 8) | e.type, static_cast<uint32_t>(e.addend)})
                                    : words({e.offset, (e.symbol << 8) | e.type});
            r.data.insert(r.data.end(), w.begin(), w.end());
        }
        r.size = static_cast<uint32_t>(r.data.size());
        all.push_back(r);
    }
    Section shstrtab;
    shstrtab.name = ".shstrtab";
    shstrtab.type = 3;
    shstrtab.alignment = 1;
    // Pushed before the names are gathered so that its own name is among them. It must stay last:
    // all.back() below and the header's string table index both rely on that.
    all.push_back(shstrtab);
    std::string names{'\0'};
    std::vector<uint32_t> name_offsets(all.size(), 0);
    for (size_t i = 1; i < all.size(); ++i) {
        name_offsets[i] = static_cast<uint32_t>(names.size());
        names += all[i].name;
        names += '\0';
    }
    all.back().data.assign(names.begin(), names.end());
    all.back().size = static_cast<uint32_t>(names.size());

    // Room for the 52-byte ELF header, which is filled in at the end, when the position of the
    // section headers is known.
    std::vector<uint8_t> out(52, 0);
    for (size_t i = 1; i < all.size(); ++i) {
        Section& s = all[i];
        while (out.size() % 4) out.push_back(0);
        s.offset = static_cast<uint32_t>(out.size());
        // A NOBITS section gets an offset but takes no bytes in the file.
        if (s.type != 8) out.insert(out.end(), s.data.begin(), s.data.end());
    }
    while (out.size() % 4) out.push_back(0);
    section_headers_ = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const Section& s = all[i];
        const uint32_t at = static_cast<uint32_t>(out.size());
        out.resize(at + 40, 0);
        // The null section's header stays all zero, as ELF requires.
        if (i == 0) continue;
        put32(out, at, name_offsets[i]);
        put32(out, at + 4, s.type);
        put32(out, at + 8, s.flags);
        put32(out, at + 16, s.offset);
        put32(out, at + 20, s.size);
        put32(out, at + 24, s.link);
        put32(out, at + 28, s.info);
        put32(out, at + 32, s.alignment);
        put32(out, at + 36, s.entry_size);
    }
    // After the magic come class 1 (32-bit), data 1 (little-endian) and version 1.
    const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
    for (int i = 0; i < 16; ++i) out[i] = ident[i];
    put16(out, 16, type_);
    put16(out, 18, machine_);
    put32(out, 20, 1);
    put32(out, 32, section_headers_);
    put32(out, 36, flags_);
    put16(out, 40, 52);
    put16(out, 46, 40);
    put16(out, 48, static_cast<uint32_t>(all.size()));
    put16(out, 50, static_cast<uint32_t>(all.size() - 1));
    sections_.resize(sections_.size());
    // Hands the offsets back to the builder's own sections, so that section(i).offset tells a test
    // where to edit the bytes.
    for (size_t i = 0; i < sections_.size(); ++i) sections_[i].offset = all[i].offset;
    return out;
}

}  // namespace modload_test
