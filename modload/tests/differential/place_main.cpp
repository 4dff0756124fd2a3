// qlx_modload_place: loads a sequence of objects into one target with
// qlx_modload and prints, as JSON, what the loader did with each: its
// status and message, the section placements, the globals it defines, the
// relocation kinds applied and every byte handed to the writer. The
// differential check links the same objects at these placements and
// compares.
//
//   qlx_modload_place [--machine N] [--region ADDR:SIZE:PERMS]...
//                     [--base-elf PATH] [--base-symbols PATH] OBJECT...
//
// N is the ELF machine (40, ARM, unless given); PERMS is made of r, w and
// x. A refused object does not stop the sequence; the ones after it are
// still loaded.
#include "qlx_modload.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One call of the writer, not one section: a 5000-byte bss section arrives as two of these, 4096
// and 904 bytes long.
struct Write {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

struct Recorder {
    std::vector<Write> writes;
};

// The writer given to the loader; context is the Recorder that main passes along with it.
// Answering 0 accepts the bytes, while any other answer would make the loader refuse the module.
int32_t QLX_MODLOAD_CALL record(void* context, uint32_t address, const uint8_t* bytes, uint32_t length) {
    auto* recorder = static_cast<Recorder*>(context);
    // The bytes are copied because they are printed only after the load has returned, when the
    // loader's buffer need not exist any more.
    recorder->writes.push_back(Write{address, std::vector<uint8_t>(bytes, bytes + length)});
    return 0;
}

// Quotes text for JSON and keeps the output pure ASCII; null becomes an empty string. Bytes are
// escaped singly, not decoded, so the UTF-8 pair c3 a9 comes out as two escapes, 00c3 and 00a9.
std::string json_string(const char* text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        // As a plain char, a byte from 0x80 up could be negative, and would then be taken for a
        // control character and printed with too many digits.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // An escape takes six characters and the NUL, so eight bytes are enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Two lower-case digits a byte, high half first: 0x4f gives 4f.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Splits ADDR:SIZE:PERMS at its colons, as in 0x20000000:0x1000:rw. Base 0 lets the numbers be
// decimal, hexadecimal with 0x or octal with a leading 0. On false the region may be partly
// filled, so the caller must drop it.
bool parse_region(const char* text, qlx_modload_region* region) {
    char* end = nullptr;
    region->address = static_cast<uint32_t>(std::strtoul(text, &end, 0));
    if (*end != ':')
        return false;
    region->size = static_cast<uint32_t>(std::strtoul(end + 1, &end, 0));
    if (*end != ':')
        return false;
    region->permissions = 0;
    // Letters may come in any order or repeat, as each just sets its bit; an empty list leaves the
    // permissions at 0.
    for (const char* p = end + 1; *p; ++p) {
        if (*p == 'r')
            region->permissions |= QLX_MODLOAD_READ;
        else if (*p == 'w')
            region->permissions |= QLX_MODLOAD_WRITE;
        else if (*p == 'x')
            region->permissions |= QLX_MODLOAD_EXECUTE;
        else
            return false;
    }
    return true;
}

// False means the file could not be opened. Binary mode keeps the bytes and their count as they
// are on disk.
bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Continues the JSON object that main has opened, hence the leading comma, and leaves closing it
// to main. The counts in info bound the indexed queries that follow.
void print_module(const qlx_modload_target* target, uint32_t index) {
    qlx_modload_module_info info{};
    qlx_modload_module(target, index, &info);
    std::printf(",\"sections\":[");
    for (uint32_t i = 0; i < info.section_count; ++i) {
        qlx_modload_section_info s{};
        qlx_modload_module_section(target, index, i, &s);
        // The temporary string lives until the printf call is complete, so its c_str stays valid
        // for the whole call.
        std::printf("%s{\"name\":%s,\"address\":%u,\"size\":%u,\"alignment\":%u,\"type\":%u,\"flags\":%u}",
                    i ? "," : "", json_string(s.name).c_str(), s.address, s.size, s.alignment, s.type, s.flags);
    }
    std::printf("],\"symbols\":[");
    for (uint32_t i = 0; i < info.symbol_count; ++i) {
        qlx_modload_symbol_info s{};
        qlx_modload_module_symbol(target, index, i, &s);
        std::printf("%s{\"name\":%s,\"address\":%u,\"size\":%u,\"binding\":%u,\"type\":%u}", i ? "," : "",
                    json_string(s.name).c_str(), s.address, s.size, s.binding, s.type);
    }
    std::printf("],\"relocations\":[");
    for (uint32_t i = 0; i < info.relocation_kind_count; ++i) {
        qlx_modload_relocation_count c{};
        qlx_modload_module_relocations(target, index, i, &c);
        std::printf("%s{\"name\":%s,\"type\":%u,\"count\":%u}", i ? "," : "", json_string(c.type_name).c_str(),
                    c.type, c.count);
    }
    std::printf("],\"dependencies\":[");
    for (uint32_t i = 0; i < info.dependency_count; ++i) {
        const char* name = nullptr;
        qlx_modload_module_dependency(target, index, i, &name);
        std::printf("%s%s", i ? "," : "", json_string(name).c_str());
    }
    std::printf("]");
}

int usage() {
    // Goes to stderr so that stdout carries nothing but JSON. The exit status 2 sets a bad command
    // line apart from the 1 of a failed base or target.
    std::fprintf(stderr, "usage: qlx_modload_place [--machine N] [--region ADDR:SIZE:PERMS]... "
                         "[--base-elf PATH] [--base-symbols PATH] OBJECT...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<qlx_modload_region> regions;
    uint16_t machine = 40;
    std::vector<std::string> base_elves, base_lists, objects;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails its own test, falls through to the check
        // for a leading -- and ends in the usage text.
        const bool has_value = i + 1 < argc;
        if (arg == "--machine" && has_value) {
            machine = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--region" && has_value) {
            qlx_modload_region region{};
            if (!parse_region(argv[++i], &region))
                return usage();
            regions.push_back(region);
        } else if (arg == "--base-elf" && has_value) {
            base_elves.push_back(argv[++i]);
        } else if (arg == "--base-symbols" && has_value) {
            base_lists.push_back(argv[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            // Objects keep their command-line order, which is the load order, so a module can bind
            // to what earlier ones define.
            objects.push_back(arg);
        }
    }
    qlx_modload_target_desc desc{};
    desc.machine = machine;
    // Points into the vector, which must not change until the target has been created.
    desc.regions = regions.data();
    desc.region_count = static_cast<uint32_t>(regions.size());
    qlx_modload_target* target = nullptr;
    if (qlx_modload_create(&desc, &target) != QLX_MODLOAD_OK) {
        std::fprintf(stderr, "qlx_modload_place: the target could not be made\n");
        return 1;
    }
    int status = 0;
    std::printf("{\"base\":[");
    bool first = true;
    // Base ELF files go in before the symbol lists, wherever the options stood on the command
    // line, and both go in before the first object.
    for (const auto& path : base_elves) {
        const int32_t rc = qlx_modload_add_base_elf_file(target, path.c_str());
        std::printf("%s{\"path\":%s,\"status\":%d,\"error\":%s}", first ? "" : ",", json_string(path.c_str()).c_str(),
                    rc, json_string(qlx_modload_last_error(target)).c_str());
        first = false;
        // Only the base inputs affect the exit status. A refused object leaves it alone, so a
        // caller has to read each module's status from the JSON.
        status |= rc != QLX_MODLOAD_OK;
    }
    for (const auto& path : base_lists) {
        std::string text;
        const int32_t rc = read_file(path, &text)
                               ? qlx_modload_add_base_symbols(target, path.c_str(), text.data(), text.size())
                               : QLX_MODLOAD_ERR_FILE;
        std::printf("%s{\"path\":%s,\"status\":%d,\"error\":%s}", first ? "" : ",", json_string(path.c_str()).c_str(),
                    rc, json_string(qlx_modload_last_error(target)).c_str());
        // Shared by both loops, so the comma is right even when the first entry of the array comes
        // from a symbol list.
        first = false;
        status |= rc != QLX_MODLOAD_OK;
    }
    std::printf("],\"modules\":[");
    for (size_t i = 0; i < objects.size(); ++i) {
        // A fresh recorder for each object keeps its writes apart from those of the others.
        Recorder recorder;
        // Taken before the load so that the count afterwards shows whether the target's list
        // really grew by one, independently of the status returned.
        const uint32_t before = qlx_modload_module_count(target);
        const int32_t rc = qlx_modload_load_file(target, objects[i].c_str(), record, &recorder);
        std::printf("%s{\"path\":%s,\"status\":%d,\"error\":%s", i ? "," : "", json_string(objects[i].c_str()).c_str(),
                    rc, json_string(qlx_modload_last_error(target)).c_str());
        const uint32_t after = qlx_modload_module_count(target);
        std::printf(",\"listed\":%s", after == before + 1 ? "true" : "false");
        // New modules are appended to the list, so the one just loaded has the last index. After a
        // refusal that index would belong to an earlier module, or to none.
        if (rc == QLX_MODLOAD_OK && after == before + 1)
            print_module(target, after - 1);
        // Printed whatever the status, so bytes written by a load that was then refused would show
        // up too.
        std::printf(",\"writes\":[");
        for (size_t w = 0; w < recorder.writes.size(); ++w)
            std::printf("%s[%u,\"%s\"]", w ? "," : "", recorder.writes[w].address, hex(recorder.writes[w].bytes).c_str());
        std::printf("]}");
    }
    std::printf("]}\n");
    qlx_modload_destroy(target);
    return status;
}
