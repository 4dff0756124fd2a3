// The base image: the program already in the target, known by its ELF
// executable (read by the same reader as modules) or by a list of
// "name address" lines. Its globals are what modules resolve against first.
#include <cstdlib>

#include "elf_format.h"
#include "elf_reader.h"
#include "module_loader.h"

namespace qlx_modload {

namespace {

// name is a view into the caller's file or text, valid for the call only.
struct NamedDefinition {
    std::string_view name;
    Definition definition;
};

// Adds the definitions as one more base image, or none of them.
Failure add_definitions(Target& target, BaseImage image, const std::vector<NamedDefinition>& definitions) {
    std::string duplicates;
    uint32_t count = 0;
    for (const NamedDefinition& d : definitions) {
        const Definition* existing = target.symbols.find(d.name);
        if (existing == nullptr || existing->binding != elf::stb_global || d.definition.binding != elf::stb_global)
            continue;
        ++count;
        duplicates += (duplicates.empty() ? "" : "; ") + quoted(std::string(d.name)) + " is defined by " +
                      target.definer_name(existing->owner) + " and by base image " + quoted(image.name);
    }
    if (count != 0)
        return fail(QLX_MODLOAD_ERR_DUPLICATE, image.name + ": " +
                                                   (count == 1 ? std::string("a global defined twice: ")
                                                               : std::to_string(count) + " globals defined twice: ") +
                                                   duplicates);
    // Everything that allocates comes first, so that the index never holds
    // a view into a pool that did not make it into the target.
    size_t name_bytes = 0;
    for (const NamedDefinition& d : definitions) name_bytes += d.name.size();
    image.names.reserve(name_bytes, definitions.size());
    target.symbols.reserve_more(definitions.size());
    target.bases.reserve(target.bases.size() + 1);
    image.id = target.next_id++;
    // The pool's block moves with the image.
    target.bases.push_back(std::move(image));
    BaseImage& kept = target.bases.back();
    for (const NamedDefinition& d : definitions) {
        Definition def = d.definition;
        def.owner = kept.id;
        target.symbols.add(kept.names.keep(d.name), def);
    }
    return Failure::none();
}

bool parse_number(std::string_view text, uint32_t* value) {
    if (text.empty()) return false;
    int base = 10;
    size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    uint64_t v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (v > 0xffffffffull) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

Failure add_base_elf(Target& target, const std::string& name, const uint8_t* bytes, size_t size) {
    ElfObject object;
    Failure f = object.read(name, bytes, size, ElfKind::executable, target.family->machine);
    if (f.failed()) return f;
    if (object.symbols().empty())
        return fail(QLX_MODLOAD_ERR_FORMAT, name + ": the executable has no symbol table (it was stripped?)");
    if (!target.elf_flags_known) {
        // The first base image says what the target runs; modules must agree with it.
        target.elf_flags = object.flags();
        target.elf_flags_known = true;
    } else {
        const std::string flags = target.family->check_flags(object.flags(), target.elf_flags, true);
        if (!flags.empty()) return fail(QLX_MODLOAD_ERR_FORMAT, name + ": " + flags);
    }
    std::vector<NamedDefinition> definitions;
    for (const ElfSymbol& s : object.symbols()) {
        if (s.binding == elf::stb_local || s.section == elf::shn_undef || s.section == elf::shn_common) continue;
        if (s.type == elf::stt_section || s.type == elf::stt_file || s.name.empty()) continue;
        definitions.push_back({s.name, Definition{0, s.value, s.size, s.binding, s.type}});
    }
    BaseImage image;
    image.name = name;
    for (const ElfSegment& seg : object.segments()) {
        if (seg.memory_size == 0) continue;
        BaseSegment b;
        b.address = seg.virtual_address;
        b.memory_size = seg.memory_size;
        b.bytes.assign(seg.bytes, seg.bytes + seg.file_size);
        image.segments.push_back(std::move(b));
    }
    return add_definitions(target, std::move(image), definitions);
}

Failure add_base_symbols(Target& target, const std::string& name, const char* text, size_t size) {
    std::vector<NamedDefinition> definitions;
    size_t line_number = 0;
    for (size_t pos = 0; pos < size;) {
        size_t end = pos;
        while (end < size && text[end] != '\n') ++end;
        const std::string_view line(text + pos, end - pos);
        pos = end + 1;
        ++line_number;
        size_t a = 0;
        while (a < line.size() && is_space(line[a])) ++a;
        if (a == line.size() || line[a] == '#') continue;
        size_t b = a;
        while (b < line.size() && !is_space(line[b])) ++b;
        size_t c = b;
        while (c < line.size() && is_space(line[c])) ++c;
        size_t d = c;
        while (d < line.size() && !is_space(line[d])) ++d;
        size_t e = d;
        while (e < line.size() && is_space(line[e])) ++e;
        const std::string_view symbol = line.substr(a, b - a), number = line.substr(c, d - c);
        uint32_t address = 0;
        if (number.empty() || e != line.size() || !parse_number(number, &address))
            return fail(QLX_MODLOAD_ERR_FORMAT, name + ": line " + std::to_string(line_number) + ": " + quoted(std::string(line)) +
                                                    " is not \"name address\" (the address in hex with 0x, or in decimal)");
        // A list says nothing of types: an odd address is taken as a Thumb
        // function (a linker gives those bit 0), anything else as a plain
        // address, so no call is turned into an ARM/Thumb state change.
        const uint8_t type = (address & 1) ? elf::stt_func : elf::stt_notype;
        definitions.push_back({symbol, Definition{0, address, 0, elf::stb_global, type}});
    }
    BaseImage image;
    image.name = name;
    return add_definitions(target, std::move(image), definitions);
}

Failure write_base(const Target& target, qlx_modload_writer writer, void* context) {
    static const uint8_t zeros[4096] = {};
    for (const BaseImage& image : target.bases) {
        for (const BaseSegment& seg : image.segments) {
            const uint32_t file_size = static_cast<uint32_t>(seg.bytes.size());
            int32_t answer = file_size ? writer(context, seg.address, seg.bytes.data(), file_size) : 0;
            for (uint32_t done = file_size; answer == 0 && done < seg.memory_size;) {
                const uint32_t length = seg.memory_size - done < sizeof zeros ? seg.memory_size - done
                                                                              : static_cast<uint32_t>(sizeof zeros);
                answer = writer(context, seg.address + done, zeros, length);
                done += length;
            }
            if (answer != 0)
                return fail(QLX_MODLOAD_ERR_WRITE, image.name + ": the writer answered " + std::to_string(answer) +
                                                       " for the segment at " + hex(seg.address) + " (" +
                                                       std::to_string(seg.memory_size) + " bytes)");
        }
    }
    return Failure::none();
}

}  // namespace qlx_modload
