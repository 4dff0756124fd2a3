/*
 * Decodes an ELF32 file into tables of sections, symbols, relocations, groups and loadable
 * segments, or stops with a Failure describing the first problem found. ElfObject::read drives a
 * fixed chain in which a step runs only if the one before it succeeded. The order carries meaning:
 * the header check bounds the section table, the section pass bounds the contents, and only then
 * are names, symbols, relocations and groups resolved through indexes into those tables. Later
 * steps therefore index and dereference without repeating the earlier checks, and a new step has
 * to go after the ones whose results it uses.
 */
#include "elf_reader.h"

#include <algorithm>

#include "elf_format.h"

namespace qlx_modload {

namespace {

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
// Zero needs its own test because it would pass the mask.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::string type_text(uint16_t type) {
    switch (type) {
    case elf::type_relocatable: return "1 (ET_REL, a relocatable object)";
    case elf::type_executable: return "2 (ET_EXEC, an executable)";
    case elf::type_shared: return "3 (ET_DYN, a shared object)";
    case 4: return "4 (ET_CORE, a core file)";
    // A type without a description is still reported, as its bare number.
    default: return std::to_string(type);
    }
}

}  // namespace

std::string machine_name(uint16_t machine) {
    switch (machine) {
    case 3: return "x86";
    case 40: return "ARM";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
    // Falls back to the decimal number, so the e_machine message in read_header shows such a value
    // twice, for example "8 (8)".
    default: return std::to_string(machine);
    }
}

// Decodes one record on demand from the file's bytes, so nothing is stored per relocation. i must
// be below count; it is not checked here. read_relocation_sections has already made count whole
// records of this stride.
ElfRelocation ElfRelocationSection::entry(uint32_t i) const {
    const size_t stride = explicit_addends ? elf::rela_size : elf::rel_size;
    const uint8_t* p = entries + static_cast<size_t>(i) * stride;
    ElfRelocation r;
    r.offset = elf::read32(p);
    const uint32_t info = elf::read32(p + 4);
    // r_info packs the symbol index in the upper 24 bits and the type in the low 8: 0x00000502 is
    // symbol 5, type 2.
    r.symbol = info >> 8;
    r.type = info & 0xff;
    // The addend is signed: a stored 0xfffffffc becomes -4. A REL record is only 8 bytes long, so
    // reading at p + 8 would run into the next record or past the table.
    r.addend = explicit_addends ? static_cast<int32_t>(elf::read32(p + 8)) : 0;
    return r;
}

Failure ElfObject::format_error(const std::string& what) const {
    return fail(QLX_MODLOAD_ERR_FORMAT, name_ + ": " + what);
}

// Accepts an index that is out of range and gives just the number for it, so error paths can call
// it freely. The name is also left out until read_section_names has filled it in.
std::string ElfObject::section_label(uint32_t index) const {
    std::string label = "section " + std::to_string(index);
    if (index < sections_.size() && !sections_[index].name.empty())
        label += " (" + std::string(sections_[index].name) + ")";
    return label;
}

// A linear scan that returns the first match when several sections share a name. The pointer goes
// into sections_, so it stays valid only until that vector is next changed, as by another read.
const ElfSection* ElfObject::find_section(std::string_view name) const {
    for (const ElfSection& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

Failure ElfObject::read(std::string name, const uint8_t* bytes, size_t size, ElfKind kind,
                        uint16_t machine) {
    // Set before any step runs, because every error message starts with the file's name.
    name_ = std::move(name);
    bytes_ = bytes;
    size_ = size;
    sections_.clear();
    symbols_.clear();
    relocation_sections_.clear();
    groups_.clear();
    segments_.clear();
    // On failure the remaining steps are skipped and the tables keep whatever was decoded up to
    // then, so the accessors are meaningful only after a successful read.
    Failure f = read_header(kind, machine);
    if (!f.failed()) f = read_section_headers();
    if (!f.failed()) f = check_section_overlaps();
    if (!f.failed()) f = read_section_names();
    if (!f.failed()) f = read_symbols();
    // An executable's relocation sections (dynamic ones, or kept with
    // --emit-relocs) and groups are the linker's business, not the loader's.
    if (!f.failed() && kind == ElfKind::relocatable) f = read_relocation_sections();
    // Needs read_symbols first: a group's signature is looked up in symbols_, and its sh_link is
    // compared with the symbol table's index.
    if (!f.failed() && kind == ElfKind::relocatable) f = read_groups();
    // Must stay limited to executables, since read_header checks the program header table's bounds
    // and entry size for that kind only.
    if (!f.failed() && kind == ElfKind::executable) f = read_segments();
    return f;
}

// Checks the fixed 52-byte header and the bounds of the tables it points to. The one-byte
// identification fields come first, because class and byte order decide how all the wider fields
// are laid out. Fields are then stored before they are judged, so messages can quote them.
Failure ElfObject::read_header(ElfKind kind, uint16_t machine) {
    // The size test comes before the byte tests, so a file shorter than the magic is reported as
    // not ELF without reading past its end.
    if (bytes_ == nullptr || size_ < 4 || bytes_[0] != 0x7f || bytes_[1] != 'E' || bytes_[2] != 'L' ||
        bytes_[3] != 'F')
        return format_error("e_ident: not an ELF file (no \\x7fELF magic in the first 4 bytes)");
    if (size_ < elf::header_size)
        return format_error("ELF header truncated: the file has " + std::to_string(size_) +
                            " bytes, the header needs " + std::to_string(elf::header_size));
    const uint8_t* h = bytes_;
    if (h[4] != elf::class_32)
        return format_error("e_ident[EI_CLASS] is " + std::to_string(h[4]) +
                            (h[4] == 2 ? " (ELFCLASS64)" : "") + ": only ELF32 (1) is loaded");
    if (h[5] != elf::data_little)
        return format_error("e_ident[EI_DATA] is " + std::to_string(h[5]) +
                            (h[5] == 2 ? " (big-endian)" : "") + ": only little-endian (1) is loaded");
    if (h[6] != elf::version_current)
        return format_error("e_ident[EI_VERSION] is " + std::to_string(h[6]) + ", expected 1");
    type_ = elf::read16(h + 16);
    machine_ = elf::read16(h + 18);
    const uint32_t version = elf::read32(h + 20);
    program_header_offset_ = elf::read32(h + 28);
    section_header_offset_ = elf::read32(h + 32);
    flags_ = elf::read32(h + 36);
    // This local and section_header_size below hide nothing needed here: the expected sizes are
    // reached through the elf:: prefix. Dropping the prefix in the comparisons would compare the
    // file's value with itself.
    const uint16_t program_header_size = elf::read16(h + 42);
    program_header_count_ = elf::read16(h + 44);
    const uint16_t section_header_size = elf::read16(h + 46);
    section_count_ = elf::read16(h + 48);
    section_names_index_ = elf::read16(h + 50);

    const uint16_t wanted = kind == ElfKind::relocatable ? elf::type_relocatable : elf::type_executable;
    if (type_ != wanted)
        return format_error("e_type is " + type_text(type_) + ": " +
                            (kind == ElfKind::relocatable
                                 ? "a module must be a relocatable object (ET_REL, as `cc -c` makes)"
                                 : "a base image must be an executable (ET_EXEC)"));
    if (machine_ != machine)
        return format_error("e_machine is " + std::to_string(machine_) + " (" + machine_name(machine_) +
                            "), the target is " + std::to_string(machine) + " (" + machine_name(machine) +
                            ")");
    if (version != elf::version_current)
        return format_error("e_version is " + std::to_string(version) + ", expected 1");
    // ELF signals extended numbering with a zero count and a nonzero table offset, the real count
    // being kept in section 0. A zero count with a zero offset means the file has no section
    // table, and that is accepted.
    if (section_count_ == 0 && section_header_offset_ != 0)
        return fail(QLX_MODLOAD_ERR_UNSUPPORTED,
                    name_ + ": e_shnum is 0 with e_shoff " + hex(section_header_offset_) +
                        ": extended section numbering is not supported");
    if (section_count_ != 0 && section_header_size != elf::section_header_size)
        return format_error("e_shentsize is " + std::to_string(section_header_size) + ", expected " +
                            std::to_string(elf::section_header_size));
    // Summed in 64 bits because the offset is an arbitrary 32-bit value. With e_shoff 0xfffffff0
    // and one 40-byte header the end is 0x100000018; in 32 bits it would wrap to 0x18 and pass the
    // test below.
    const uint64_t table_end =
        uint64_t{section_header_offset_} + uint64_t{section_count_} * elf::section_header_size;
    if (table_end > size_)
        return format_error("section header table (e_shoff " + hex(section_header_offset_) + ", e_shnum " +
                            std::to_string(section_count_) + ") ends at " + hex(table_end) +
                            ", past the end of the file (" + hex(size_) + " bytes)");
    if (section_count_ != 0 && section_header_offset_ < elf::header_size)
        return format_error("e_shoff " + hex(section_header_offset_) + " lies inside the ELF header");
    // Tested before the range check, which would otherwise report this escape value as an ordinary
    // bad index.
    if (section_names_index_ == elf::shn_xindex)
        return fail(QLX_MODLOAD_ERR_UNSUPPORTED,
                    name_ + ": e_shstrndx is SHN_XINDEX: extended section numbering is not supported");
    // Zero is allowed and means the file has no section name table; read_section_names then leaves
    // the names empty.
    if (section_names_index_ != 0 && section_names_index_ >= section_count_)
        return format_error("e_shstrndx is " + std::to_string(section_names_index_) + ", the file has " +
                            std::to_string(section_count_) + " sections");
    if (kind == ElfKind::executable && program_header_count_ != 0) {
        if (program_header_size != elf::program_header_size)
            return format_error("e_phentsize is " + std::to_string(program_header_size) + ", expected " +
                                std::to_string(elf::program_header_size));
        const uint64_t end =
            uint64_t{program_header_offset_} + uint64_t{program_header_count_} * elf::program_header_size;
        if (end > size_)
            return format_error("program header table (e_phoff " + hex(program_header_offset_) +
                                ", e_phnum " + std::to_string(program_header_count_) + ") ends at " +
                                hex(end) + ", past the end of the file (" + hex(size_) + " bytes)");
    }
    return Failure::none();
}

// Fills one ElfSection per header and keeps the file's numbering, so sh_link, sh_info, st_shndx
// and group members index sections_ directly. Names wait for a later step, which is why messages
// here give only the number.
Failure ElfObject::read_section_headers() {
    sections_.resize(section_count_);
    for (uint32_t i = 0; i < section_count_; ++i) {
        const uint8_t* p = bytes_ + section_header_offset_ + size_t{i} * elf::section_header_size;
        ElfSection& s = sections_[i];
        s.type = elf::read32(p + 4);
        s.flags = elf::read32(p + 8);
        s.address = elf::read32(p + 12);
        s.offset = elf::read32(p + 16);
        s.size = elf::read32(p + 20);
        s.link = elf::read32(p + 24);
        s.info = elf::read32(p + 28);
        const uint32_t align = elf::read32(p + 32);
        s.entry_size = elf::read32(p + 36);
        const std::string label = "section " + std::to_string(i);
        // Leaves section 0 with null bytes and alignment 1. It still occupies its slot so that the
        // other indexes line up.
        if (i == 0) continue;  // the null section: its fields carry nothing the loader uses
        if (align > 1 && !is_power_of_two(align))
            return format_error(label + ": sh_addralign " + hex(align) + " is not a power of two");
        // 0 and 1 both mean no alignment constraint in ELF; storing 1 for both lets users of the
        // field round or divide without a special case.
        s.alignment = align == 0 ? 1 : align;
        // SHT_NOBITS has a size but no contents in the file, so its offset and size are not held
        // against the file's length. These sections and SHT_NULL ones keep a null bytes pointer,
        // which later code can test.
        if (s.type != elf::sht_nobits && s.type != elf::sht_null) {
            const uint64_t end = uint64_t{s.offset} + s.size;
            if (end > size_)
                return format_error(label + ": sh_offset " + hex(s.offset) + " + sh_size " + hex(s.size) +
                                    " ends at " + hex(end) + ", past the end of the file (" + hex(size_) +
                                    " bytes)");
            s.bytes = bytes_ + s.offset;
        }
    }
    return Failure::none();
}

// Requires that the ELF header, the section header table and the contents of the sections share no
// byte of the file. It collects them as half-open ranges, sorts by start and compares neighbours.
// It depends on read_section_headers having set bytes and bounded the ranges.
Failure ElfObject::check_section_overlaps() const {
    struct Extent {
        uint64_t begin, end;
        uint32_t section;  // section_count_ for the ELF header, +1 for the section header table
    };
    std::vector<Extent> extents;
    extents.reserve(section_count_ + 2);
    // Real section indexes stop at section_count_ - 1, so section_count_ and section_count_ + 1
    // are free to mark the two headers; the label lambda below translates them back.
    extents.push_back({0, elf::header_size, section_count_});
    if (section_count_ != 0)
        extents.push_back({section_header_offset_,
                           section_header_offset_ + uint64_t{section_count_} * elf::section_header_size,
                           section_count_ + 1});
    for (uint32_t i = 1; i < section_count_; ++i) {
        const ElfSection& s = sections_[i];
        // Empty sections are left out because they occupy no bytes and may share an offset with
        // another section.
        if (s.bytes != nullptr && s.size != 0) extents.push_back({s.offset, uint64_t{s.offset} + s.size, i});
    }
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    auto label = [this](uint32_t section) {
        if (section == section_count_) return std::string("the ELF header");
        if (section == section_count_ + 1) return std::string("the section header table");
        return "section " + std::to_string(section);
    };
    // Neighbours are enough: if no range starts before the end of the one sorted ahead of it, the
    // ends rise along with the starts and no distant pair can overlap either. [0x34, 0x74)
    // followed by [0x70, 0x90) fails since 0x70 < 0x74, while a start of exactly 0x74 passes.
    for (size_t i = 1; i < extents.size(); ++i) {
        const Extent& a = extents[i - 1];
        const Extent& b = extents[i];
        if (b.begin < a.end)
            return format_error(label(a.section) + " [" + hex(a.begin) + ", " + hex(a.end) + ") and " +
                                label(b.section) + " [" + hex(b.begin) + ", " + hex(b.end) +
                                ") overlap in the file (sh_offset, sh_size)");
    }
    return Failure::none();
}

// Resolves a string table offset to a view into the file's bytes, with no copy. table must be a
// valid index that has passed check_string_table. An offset into the middle of a string is
// accepted and gives its tail, which is how linkers share suffixes. out is written only on
// success.
Failure ElfObject::string_at(uint32_t table, uint32_t offset, const char* owner, uint32_t index,
                             const char* field, std::string_view* out) const {
    const ElfSection& t = sections_[table];
    if (offset >= t.size)
        return format_error(std::string(owner) + " " + std::to_string(index) + ": " + field + " " + hex(offset) + " is past the end of " +
                            (table == section_names_index_ ? "the section name table (section " + std::to_string(table) + ")"
                                                           : "string table " + section_label(table)) +
                            " (" + hex(t.size) + " bytes)");
    const char* begin = reinterpret_cast<const char*>(t.bytes) + offset;
    // The table ends in a NUL (checked when it was taken up), so this stops inside it.
    size_t length = 0;
    while (begin[length] != '\0') ++length;
    *out = std::string_view(begin, length);
    return Failure::none();
}

// Precondition for string_at: the section is a string table, is not empty and ends in a NUL, which
// bounds every later scan. The caller must have checked index, since it is used to fetch s. use is
// the field that led here, for the message.
static Failure check_string_table(const ElfObject& object, const ElfSection& s, uint32_t index,
                                  const char* use) {
    if (s.type != elf::sht_strtab)
        return fail(QLX_MODLOAD_ERR_FORMAT, object.name() + ": " + use + " names " + object.section_label(index) +
                                                ", which is not a string table (sh_type " + std::to_string(s.type) +
                                                ")");
    // The size test must come first; with a size of 0, size - 1 would wrap to 0xffffffff. The type
    // test above has already ensured that bytes is not null.
    if (s.size == 0 || s.bytes[s.size - 1] != '\0')
        return fail(QLX_MODLOAD_ERR_FORMAT, object.name() + ": string table " + object.section_label(index) +
                                                " (sh_size " + hex(s.size) + ") does not end in a NUL terminator");
    return Failure::none();
}

Failure ElfObject::read_section_names() {
    if (section_names_index_ == 0) return Failure::none();
    Failure f = check_string_table(*this, sections_[section_names_index_], section_names_index_, "e_shstrndx");
    if (f.failed()) return f;
    for (uint32_t i = 1; i < section_count_; ++i) {
        // Goes back to the raw header because sh_name, its first word, is not kept in ElfSection.
        // The table's bounds were settled in read_header.
        const uint8_t* p = bytes_ + section_header_offset_ + size_t{i} * elf::section_header_size;
        f = string_at(section_names_index_, elf::read32(p), "section", i, "sh_name", &sections_[i].name);
        if (f.failed()) return f;
    }
    return Failure::none();
}

// Finds the one symbol table, checks its shape and its string table, then decodes the entries in
// file order. Index 0 stands for "no table", which works because section 0 is never a candidate. A
// file without a symbol table succeeds with no symbols.
Failure ElfObject::read_symbols() {
    for (uint32_t i = 1; i < section_count_; ++i) {
        if (sections_[i].type == elf::sht_symtab_shndx)
            return fail(QLX_MODLOAD_ERR_UNSUPPORTED,
                        name_ + ": " + section_label(i) + " is SHT_SYMTAB_SHNDX: extended section indexes are not supported");
        // The loop runs through all sections even after a table is found, so a second table or an
        // extended index section is refused wherever it stands.
        if (sections_[i].type != elf::sht_symtab) continue;
        if (symbol_table_index_ != 0)
            return format_error("two symbol tables: " + section_label(symbol_table_index_) + " and " +
                                section_label(i));
        symbol_table_index_ = i;
    }
    if (symbol_table_index_ == 0) return Failure::none();
    const ElfSection& table = sections_[symbol_table_index_];
    const std::string label = section_label(symbol_table_index_);
    if (table.entry_size != elf::symbol_size)
        return format_error(label + ": sh_entsize is " + std::to_string(table.entry_size) + ", expected " +
                            std::to_string(elf::symbol_size));
    if (table.size % elf::symbol_size != 0)
        return format_error(label + ": sh_size " + hex(table.size) + " is not a multiple of " +
                            std::to_string(elf::symbol_size));
    // Has to precede the next call, which indexes sections_ with this link.
    if (table.link == 0 || table.link >= section_count_)
        return format_error(label + ": sh_link " + std::to_string(table.link) +
                            " is not a section index (the file has " + std::to_string(section_count_) +
                            " sections)");
    // The temporary string behind c_str() lives until the end of this full expression, so it
    // covers the call; storing the pointer for later use would leave it dangling.
    Failure f = check_string_table(*this, sections_[table.link], table.link, (label + ": sh_link").c_str());
    if (f.failed()) return f;
    const uint32_t count = table.size / elf::symbol_size;
    // sh_info is one past the last local symbol, so it may equal count when every symbol is local.
    if (table.info > count)
        return format_error(label + ": sh_info (first global) " + std::to_string(table.info) + " is past the " +
                            std::to_string(count) + " symbols");
    symbols_.resize(count);
    // Entry 0 is the reserved null symbol and keeps its defaults. It still takes a slot, so the
    // symbol indexes in relocations and group headers apply to symbols_ unchanged.
    for (uint32_t i = 1; i < count; ++i) {
        const uint8_t* p = table.bytes + size_t{i} * elf::symbol_size;
        ElfSymbol& s = symbols_[i];
        f = string_at(table.link, elf::read32(p), "symbol", i, "st_name", &s.name);
        if (f.failed()) return f;
        s.value = elf::read32(p + 4);
        s.size = elf::read32(p + 8);
        // st_info holds the binding in its high four bits and the type in its low four: 0x12 is a
        // global (1) function (2).
        s.binding = p[12] >> 4;
        s.type = p[12] & 0xf;
        s.section = elf::read16(p + 14);
        // Checked before the range test so that extended indexing is reported as unsupported and
        // not as a malformed index.
        if (s.section == elf::shn_xindex)
            return fail(QLX_MODLOAD_ERR_UNSUPPORTED, name_ + ": symbol " + std::to_string(i) + " " +
                                                         quoted(std::string(s.name)) +
                                                         ": st_shndx SHN_XINDEX is not supported");
        // After this a symbol's section is a usable index, SHN_ABS or SHN_COMMON; any other
        // reserved value fails. Undefined symbols pass as index 0, so users must test for that
        // before treating the section as a definition.
        if (s.section >= section_count_ && s.section != elf::shn_abs && s.section != elf::shn_common)
            return format_error("symbol " + std::to_string(i) + " " + quoted(std::string(s.name)) +
                                ": st_shndx " + std::to_string(s.section) + " is not a section index (the file has " +
                                std::to_string(section_count_) + " sections)");
        if (s.binding != elf::stb_local && s.binding != elf::stb_global && s.binding != elf::stb_weak &&
            s.binding != 10 /* STB_GNU_UNIQUE, read as global */)
            return fail(QLX_MODLOAD_ERR_UNSUPPORTED, name_ + ": symbol " + std::to_string(i) + " " +
                                                         quoted(std::string(s.name)) + ": binding " +
                                                         std::to_string(s.binding) + " is not supported");
        // Folded here so that later code only meets local, global and weak.
        if (s.binding == 10) s.binding = elf::stb_global;
    }
    return Failure::none();
}

// Validates each REL or RELA section as a whole, entries included, before publishing it. Users of
// relocation_sections() can therefore index symbols() and sections() with what entry() and target
// give them.
Failure ElfObject::read_relocation_sections() {
    for (uint32_t i = 1; i < section_count_; ++i) {
        const ElfSection& s = sections_[i];
        if (s.type != elf::sht_rel && s.type != elf::sht_rela) continue;
        const bool rela = s.type == elf::sht_rela;
        const uint32_t stride = rela ? elf::rela_size : elf::rel_size;
        const std::string label = section_label(i);
        if (s.entry_size != stride)
            return format_error(label + ": sh_entsize is " + std::to_string(s.entry_size) + ", expected " +
                                std::to_string(stride));
        if (s.size % stride != 0)
            return format_error(label + ": sh_size " + hex(s.size) + " is not a multiple of " +
                                std::to_string(stride));
        // The second test matters when the file has no symbol table: a sh_link of 0 would then
        // equal symbol_table_index_ and slip through.
        if (s.link != symbol_table_index_ || symbol_table_index_ == 0)
            return format_error(label + ": sh_link " + std::to_string(s.link) + " is not the symbol table" +
                                (symbol_table_index_ ? " (section " + std::to_string(symbol_table_index_) + ")"
                                                     : std::string(" (the file has none)")));
        if (s.info == 0 || s.info >= section_count_)
            return format_error(label + ": sh_info " + std::to_string(s.info) +
                                " is not a section index (the file has " + std::to_string(section_count_) +
                                " sections)");
        ElfRelocationSection r;
        r.index = i;
        r.target = s.info;
        r.explicit_addends = rela;
        r.entries = s.bytes;
        r.count = s.size / stride;
        const ElfSection& target = sections_[r.target];
        const uint32_t symbol_count = static_cast<uint32_t>(symbols_.size());
        // Decodes every entry once just to check it; the results are dropped, and users decode
        // again through entry().
        for (uint32_t k = 0; k < r.count; ++k) {
            const ElfRelocation e = r.entry(k);
            if (e.symbol >= symbol_count)
                return format_error(label + ": relocation " + std::to_string(k) + ": symbol index " +
                                    std::to_string(e.symbol) + " is out of range (the symbol table has " +
                                    std::to_string(symbol_count) + " symbols)");
            // Bounds the first byte of the place only, because the width depends on the relocation
            // type, which is not interpreted here. An empty target rejects any relocation. The
            // comparison uses the size alone, so the target may be a section whose bytes pointer
            // is null.
            if (e.offset >= target.size)
                return format_error(label + ": relocation " + std::to_string(k) + ": r_offset " + hex(e.offset) +
                                    " is past the end of " + section_label(r.target) + " (sh_size " +
                                    hex(target.size) + ")");
        }
        relocation_sections_.push_back(r);
    }
    return Failure::none();
}

// A group section is an array of 32-bit words: one flag word, then member section indexes. The
// membership is recorded in both directions, in ElfGroup::members and in ElfSection::group.
Failure ElfObject::read_groups() {
    for (uint32_t i = 1; i < section_count_; ++i) {
        const ElfSection& s = sections_[i];
        if (s.type != elf::sht_group) continue;
        const std::string label = section_label(i);
        if (s.entry_size != 4)
            return format_error(label + ": sh_entsize is " + std::to_string(s.entry_size) + ", expected 4");
        // At least one word is required, which also keeps the member count below from wrapping
        // under zero.
        if (s.size < 4 || s.size % 4 != 0)
            return format_error(label + ": sh_size " + hex(s.size) + " is not a flag word and whole members");
        if (s.link != symbol_table_index_ || symbol_table_index_ == 0)
            return format_error(label + ": sh_link " + std::to_string(s.link) + " is not the symbol table");
        if (s.info == 0 || s.info >= symbols_.size())
            return format_error(label + ": sh_info (signature symbol) " + std::to_string(s.info) +
                                " is out of range (the symbol table has " + std::to_string(symbols_.size()) +
                                " symbols)");
        ElfGroup g;
        g.index = i;
        const ElfSymbol& signature = symbols_[s.info];
        // A group named by its section symbol takes the section's name.
        g.signature = signature.type == elf::stt_section && signature.section < section_count_
                          ? sections_[signature.section].name
                          : signature.name;
        const uint32_t group_flags = elf::read32(s.bytes);
        g.comdat = (group_flags & elf::grp_comdat) != 0;
        if ((group_flags & ~elf::grp_comdat) != 0)
            return fail(QLX_MODLOAD_ERR_UNSUPPORTED,
                        name_ + ": " + label + ": group flags " + hex(group_flags) + " are not supported");
        // One word is the flags, so a sh_size of 12 gives two members and a sh_size of 4 gives an
        // empty group.
        const uint32_t count = s.size / 4 - 1;
        g.members.reserve(count);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t member = elf::read32(s.bytes + 4 + size_t{k} * 4);
            if (member == 0 || member >= section_count_)
                return format_error(label + ": member " + std::to_string(k) + " is section index " +
                                    std::to_string(member) + ", not a section of the file (" +
                                    std::to_string(section_count_) + " sections)");
            // -1 marks a section as unclaimed. The mark is set as members are read, so a section
            // listed twice in the same group is caught here as well.
            if (sections_[member].group != -1)
                return format_error(label + ": member " + section_label(member) + " is already in another group");
            // The group is appended only after its members are read, so the present size is the
            // index it will get. Skipping the append after this point would leave members pointing
            // at the wrong group.
            sections_[member].group = static_cast<int32_t>(groups_.size());
            g.members.push_back(member);
        }
        groups_.push_back(std::move(g));
    }
    return Failure::none();
}

// Keeps only the PT_LOAD entries, in file order, so positions in segments_ need not match program
// header numbers. Messages use the program header number.
Failure ElfObject::read_segments() {
    for (uint32_t i = 0; i < program_header_count_; ++i) {
        const uint8_t* p = bytes_ + program_header_offset_ + size_t{i} * elf::program_header_size;
        if (elf::read32(p) != elf::pt_load) continue;
        ElfSegment seg;
        const uint32_t offset = elf::read32(p + 4);
        seg.virtual_address = elf::read32(p + 8);
        seg.physical_address = elf::read32(p + 12);
        seg.file_size = elf::read32(p + 16);
        seg.memory_size = elf::read32(p + 20);
        const std::string label = "program header " + std::to_string(i);
        // Widened to 64 bits for the same reason as the section table's end: a large offset plus a
        // size could wrap and look small.
        if (uint64_t{offset} + seg.file_size > size_)
            return format_error(label + ": p_offset " + hex(offset) + " + p_filesz " + hex(seg.file_size) +
                                " is past the end of the file (" + hex(size_) + " bytes)");
        // Memory beyond file_size is the part ELF defines as zero-filled, so a segment may be
        // larger in memory than in the file but not the reverse.
        if (seg.memory_size < seg.file_size)
            return format_error(label + ": p_memsz " + hex(seg.memory_size) + " is smaller than p_filesz " +
                                hex(seg.file_size));
        // The end is exclusive, so a segment may finish exactly at the top: 0xfffff000 + 0x1000 is
        // 0x100000000 and passes, one byte more fails.
        if (uint64_t{seg.virtual_address} + seg.memory_size > 0x100000000ull)
            return format_error(label + ": p_vaddr " + hex(seg.virtual_address) + " + p_memsz " +
                                hex(seg.memory_size) + " wraps past the end of the address space");
        // Only file_size bytes may be read through this pointer, not memory_size.
        seg.bytes = bytes_ + offset;
        segments_.push_back(seg);
    }
    return Failure::none();
}

}  // namespace qlx_modload
