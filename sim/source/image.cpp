// Parser of the firmware image text. Strict on purpose: an image with a typo
// must fail the load loudly (file and line), not run a probe that differs
// from what the test author wrote.
#include "image.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core_cpu.h"

namespace qsim {
namespace {

// The position is the entry number: entry_by_name returns the index and entry_name uses it. The
// order must therefore follow the QSIM_ENTRY numbering. A name left out would leave a null pointer
// at the end, which entry_by_name would then compare.
const char* const ENTRY_NAMES[QSIM_ENTRY_COUNT] = {
    "BRQ_Get_Version",      "BRQ_Get_Status",      "BRQ_IO_Create",
    "BRQ_IO_Open",          "BRQ_IO_Close",        "BRQ_IO_Send",
    "BRQ_IO_Send_V2",       "BRQ_IO_Receive_Ready", "BRQ_IO_Receive",
    "BRQ_IO_Local_Id",      "BRQ_IO_Get_State",    "BRQ_Get_Error",
    "BRQ_IO_Get_Feature_Array", "BRQ_IO_Load_Application", "BRQ_IO_Get_Firmware_Version",
    "loader_connect",       "loader_write",        "loader_read",
    "loader_fill",          "loader_start",        "loader_close"};

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. Signs are refused by
// hand, because strtoull would accept "-1" and turn it into a huge number. The value is left alone
// on failure.
bool parse_u32(const std::string& token, uint32_t& value) {
    if (token.empty() || token[0] == '-' || token[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(token.c_str(), &end, 0);
    // A token such as "12k" stops at the "k", and one with no digits stops at its start, so
    // testing for the end of the string catches both. errno catches numbers too large even for 64
    // bits.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Like parse_u32 but signed, for states and error codes. 0xFFFFFFFF is refused here as above
// INT32_MAX; -1 has to be written as such.
bool parse_i32(const std::string& token, int32_t& value) {
    if (token.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(token.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// There is no word for the connection kind: that object has the fixed id 0 and is added by
// load_image and default_image themselves.
bool parse_kind(const std::string& token, ObjectKind& kind) {
    if (token == "scan") kind = ObjectKind::scan;
    else if (token == "echo") kind = ObjectKind::echo;
    else if (token == "arith") kind = ObjectKind::arith;
    else if (token == "caller") kind = ObjectKind::caller;
    else if (token == "memory") kind = ObjectKind::memory;
    else if (token == "core") kind = ObjectKind::core;
    else return false;
    return true;
}

struct FaultKindName {
    const char* name;
    int32_t kind;
};
// The first word after "fault" and the kind it selects. parse_fault uses 0 for "not found", so no
// kind in this table may be 0.
const FaultKindName FAULT_KINDS[] = {
    {"entry", QSIM_FAULT_ENTRY},
    {"handshake_size", QSIM_FAULT_HANDSHAKE_SIZE},
    {"unplug", QSIM_FAULT_UNPLUG},
    {"flood", QSIM_FAULT_FLOOD},
    {"reply_short", QSIM_FAULT_REPLY_SHORT},
    {"reply_direction", QSIM_FAULT_REPLY_DIRECTION},
    {"reply_status", QSIM_FAULT_REPLY_STATUS},
    {"reply_sequence", QSIM_FAULT_REPLY_SEQUENCE},
    {"oversize", QSIM_FAULT_OVERSIZE},
    {"call_before_reply", QSIM_FAULT_CALL_BEFORE_REPLY},
};

// Whatever follows the first `skip` words of a line, blanks at its ends cut.
std::string rest_of_line(const std::string& line, size_t skip) {
    size_t pos = 0;
    // Each pass steps over the blanks before a word and then over the word. A line that runs out
    // of words gives an empty string.
    for (size_t i = 0; i < skip; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return "";
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) return "";
    }
    size_t first = line.find_first_not_of(" \t", pos);
    if (first == std::string::npos) return "";
    size_t last = line.find_last_not_of(" \t\r");
    // Blanks between the words are kept as written. For "fault unplug 3 -5 cable  pulled" and skip
    // 4 the result is "cable  pulled". With skip 0 it is the whole line, trimmed.
    return line.substr(first, last - first + 1);
}

// A fault line: fault <kind> [entry name] [nth [value|code [text...]]]
bool parse_fault(const std::vector<std::string>& w, const std::string& line, qsim_fault& f,
                 std::string& why) {
    // Whatever the line does not give stays 0, including the text, which is then an empty string.
    std::memset(&f, 0, sizeof f);
    if (w.size() < 2) {
        why = "fault needs a kind";
        return false;
    }
    f.kind = 0;
    for (const FaultKindName& k : FAULT_KINDS)
        if (w[1] == k.name) f.kind = k.kind;
    if (f.kind == 0) {
        why = "unknown fault kind '" + w[1] + "'";
        return false;
    }
    size_t next = 2;
    if (f.kind == QSIM_FAULT_ENTRY) {
        // The index is stored and tested in one step; entry_by_name gives -1 for an unknown name.
        if (w.size() < 3 || (f.entry = entry_by_name(w[2])) < 0) {
            why = "fault entry needs an entry point name";
            return false;
        }
        // The entry name takes one word more, so the call number and what follows move one place
        // to the right.
        next = 3;
    }
    f.nth = 1;
    // The comma sets the message and then yields false, so the error is reported in a single
    // return. parse_region, parse_core and parse_line use the same form.
    if (f.kind == QSIM_FAULT_FLOOD) return w.size() == 2 || (why = "flood takes no values", false);
    if (f.kind == QSIM_FAULT_HANDSHAKE_SIZE) {
        // This kind takes no call number, just the size, and is marked sticky.
        f.sticky = 1;
        if (w.size() != 3 || !parse_u32(w[2], f.value)) {
            why = "handshake_size needs a byte count";
            return false;
        }
        return true;
    }
    if (w.size() <= next || !parse_u32(w[next], f.nth) || f.nth == 0) {
        why = "fault needs a call number (1 = the first)";
        return false;
    }
    ++next;
    // These two kinds carry a signed code and an optional text, and the code may be left out. The
    // others carry an unsigned value, which is required, and take no text.
    const bool takes_code = f.kind == QSIM_FAULT_ENTRY || f.kind == QSIM_FAULT_UNPLUG;
    if (w.size() > next) {
        bool ok = takes_code ? parse_i32(w[next], f.code) : parse_u32(w[next], f.value);
        if (!ok) {
            why = "bad number '" + w[next] + "'";
            return false;
        }
        ++next;
    } else if (!takes_code) {
        why = "fault needs a value";
        return false;
    }
    // Here the value is the object to call and the code its method, 0 if left out. "fault
    // call_before_reply 2 5 7" makes the second reply follow a call to object 5, method 7.
    if (f.kind == QSIM_FAULT_CALL_BEFORE_REPLY && w.size() > next) {
        uint32_t method = 0;
        if (!parse_u32(w[next], method) || method > 255) {
            why = "bad method number '" + w[next] + "'";
            return false;
        }
        f.code = static_cast<int32_t>(method);
        ++next;
    }
    if (w.size() > next) {
        if (!takes_code) {
            why = "unexpected '" + w[next] + "'";
            return false;
        }
        // Taken from the line itself, not from the split words, so that spacing inside the text
        // survives. snprintf then cuts it to the field and ends it with a NUL.
        std::string text = rest_of_line(line, next);
        std::snprintf(f.text, sizeof f.text, "%s", text.c_str());
    }
    return true;
}

// The memory lines seen so far: the `memory` line's one region and the
// `region` lines, put together when the whole image has been read.
struct MemoryLines {
    bool memory_given = false;
    // Used if the image has neither a memory nor a region line: 64 KiB from address 0 with all
    // permissions.
    MemoryRegion memory{0, 65536, REGION_READ | REGION_WRITE | REGION_EXECUTE};
    std::vector<MemoryRegion> regions;

    std::vector<MemoryRegion> all() const {
        std::vector<MemoryRegion> out;
        // The default memory is dropped as soon as a region line exists, but a memory line that
        // was really given is kept beside the regions.
        if (memory_given || regions.empty()) out.push_back(memory);
        out.insert(out.end(), regions.begin(), regions.end());
        // check_core_needs relies on this order to find the highest writable region.
        std::sort(out.begin(), out.end(),
                  [](const MemoryRegion& a, const MemoryRegion& b) { return a.base < b.base; });
        return out;
    }
};

bool overlap(const MemoryRegion& a, const MemoryRegion& b) {
    // Ends are exclusive, so regions that just touch do not overlap. The sums are 64-bit because a
    // region may end at 4 GiB: 0xFFFFF000 + 0x1000 would wrap to 0 in 32 bits.
    return static_cast<uint64_t>(a.base) < static_cast<uint64_t>(b.base) + b.size &&
           static_cast<uint64_t>(b.base) < static_cast<uint64_t>(a.base) + a.size;
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Whether `region` may join the regions already given: no overlap, and the
// total that every connection must hold stays bounded.
bool region_fits(const std::vector<MemoryRegion>& others, const MemoryRegion& region,
                 std::string& why) {
    // Starts with the new region itself, and the count below likewise adds one for it, since it is
    // not yet in the list.
    uint64_t total = region.size;
    for (const MemoryRegion& other : others) {
        if (overlap(other, region)) {
            why = "region at " + hex32(region.base) + " overlaps the one at " + hex32(other.base);
            return false;
        }
        total += other.size;
    }
    if (others.size() + 1 > MAX_REGIONS) {
        why = "more than " + std::to_string(MAX_REGIONS) + " memory regions";
        return false;
    }
    if (total > MAX_TOTAL_MEMORY) {
        why = "memory regions together above " + std::to_string(MAX_TOTAL_MEMORY) + " bytes";
        return false;
    }
    return true;
}

// "rwx", "r-x", "rw": each letter at most once, at least one of them.
bool parse_permissions(const std::string& token, uint32_t& permissions) {
    permissions = 0;
    for (char ch : token) {
        uint32_t bit = ch == 'r' ? REGION_READ : ch == 'w' ? REGION_WRITE : ch == 'x' ? REGION_EXECUTE : 0;
        // A dash is a mere placeholder and may stand anywhere. It has to be skipped before the
        // next test, which would refuse it as an unknown letter. "---" is still refused at the
        // end, because no bit was set.
        if (ch == '-') continue;
        if (bit == 0 || (permissions & bit)) return false;
        permissions |= bit;
    }
    return permissions != 0;
}

bool parse_region(const std::vector<std::string>& w, MemoryLines& memory, std::string& why) {
    if (w.size() != 4 && w.size() != 5)
        return (why = "region takes a base, a size, permissions (r, w, x) and an optional 'modules'", false);
    MemoryRegion region{0, 0, 0};
    if (!parse_u32(w[1], region.base) || !parse_u32(w[2], region.size))
        return (why = "bad number in region line", false);
    // Size 0 is tested first, since size - 1 would wrap. Comparing the base with the highest
    // possible start avoids an overflowing sum: size 0x1000 may start at 0xFFFFF000 but not one
    // byte later.
    if (region.size == 0 || region.size > MAX_MEMORY_SIZE || region.base > 0xFFFFFFFFu - (region.size - 1))
        return (why = "region size must be 1 to 1048576 bytes inside 32-bit addresses", false);
    if (!parse_permissions(w[3], region.permissions))
        return (why = "region permissions are letters of 'rwx', not '" + w[3] + "'", false);
    if (w.size() == 5) {
        if (w[4] != "modules") return (why = "unexpected '" + w[4] + "' (only 'modules' may follow)", false);
        // The module mark shares the permission word with r, w and x, so tests on that word have
        // to mask out the bit they want.
        region.permissions |= REGION_MODULES;
    }
    // The memory line counts as a neighbour if it came earlier. If it comes later, parse_line
    // checks it against the regions, so either order finds an overlap.
    std::vector<MemoryRegion> others = memory.regions;
    if (memory.memory_given) others.push_back(memory.memory);
    if (!region_fits(others, region, why)) return false;
    memory.regions.push_back(region);
    return true;
}

bool parse_core(const std::vector<std::string>& w, Image& im, std::string& why) {
    if (w.size() != 2 && w.size() != 3) return (why = "core takes a processor and an optional stack top", false);
    if (!find_core_cpu(w[1])) return (why = "unknown core '" + w[1] + "' (" + core_cpu_names() + ")", false);
    im.core_cpu = w[1];
    // 0 is refused because check_core_needs reads a stack top of 0 as "not given". Whether the
    // address lies in a writable region can be judged once all the lines have been read.
    if (w.size() == 3 && (!parse_u32(w[2], im.stack_top) || im.stack_top % 8 != 0 || im.stack_top == 0))
        return (why = "the stack top must be a non-zero multiple of 8", false);
    return true;
}

// What the core object needs of the whole image: page-sized regions (the
// emulator maps whole pages) and a stack in writable memory.
bool check_core_needs(Image& im, std::string& why) {
    // Without a core object the page and stack rules do not apply, so such images may use regions
    // of any size and alignment.
    bool has_core = false;
    for (const ObjectDef& o : im.objects) has_core = has_core || o.kind == ObjectKind::core;
    if (!has_core) return true;
    for (const MemoryRegion& r : im.regions)
        if (r.base % CORE_PAGE_SIZE != 0 || r.size % CORE_PAGE_SIZE != 0)
            return (why = "the core object needs regions in whole 4096-byte pages; the region at " +
                          hex32(r.base) + " of " + std::to_string(r.size) + " bytes is not", false);
    if (im.stack_top == 0) {
        // There is no break: later regions overwrite the result and the list is sorted by base, so
        // the highest writable region wins. With writable regions 0x0-0x10000 and
        // 0x20000000-0x20004000 the stack top becomes 0x20004000.
        for (const MemoryRegion& r : im.regions)
            if (r.permissions & REGION_WRITE) {
                // A region ending at 4 GiB keeps its last 8 bytes unused.
                const uint64_t end = static_cast<uint64_t>(r.base) + r.size;
                // An end of exactly 4 GiB does not fit in 32 bits and would become 0. The value
                // used instead is still a multiple of 8.
                im.stack_top = end > 0xFFFFFFF8u ? 0xFFFFFFF8u : static_cast<uint32_t>(end);
            }
        if (im.stack_top == 0) return (why = "the core object needs a writable region for its stack", false);
        return true;
    }
    // The stack lies below its top, so the top may equal the end of a region but not its base.
    for (const MemoryRegion& r : im.regions)
        if ((r.permissions & REGION_WRITE) && im.stack_top > r.base &&
            static_cast<uint64_t>(im.stack_top) <= static_cast<uint64_t>(r.base) + r.size)
            return true;
    return (why = "the stack top " + hex32(im.stack_top) + " is not in a writable region", false);
}

bool parse_line(const std::string& line, Image& im, MemoryLines& memory_lines, std::string& why) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string t; in >> t;) w.push_back(t);
    // Needs at least one word on the line; load_image skips empty lines, comments, and lines of
    // spaces and tabs before it calls this.
    const std::string& key = w[0];
    // The count includes the key, which is why the message names one less: need(3) for "memory"
    // asks for 2 values.
    auto need = [&](size_t n) {
        if (w.size() == n) return true;
        why = "'" + key + "' takes " + std::to_string(n - 1) + " value(s)";
        return false;
    };
    // Reads the word without a bounds check, so the number of words has to be checked first, as
    // need(n) || order does below.
    auto number = [&](size_t i, uint32_t& v) {
        if (parse_u32(w[i], v)) return true;
        why = "bad number '" + w[i] + "'";
        return false;
    };
    uint32_t v = 0;
    if (key == "version") {
        std::string text = rest_of_line(line, 1);
        if (text.empty() || text.size() > MAX_VERSION_TEXT) {
            why = "version text must have 1 to 127 characters";
            return false;
        }
        im.version = text;
    } else if (key == "feature") {
        if (!need(2) || !number(1, v)) return false;
        // Tested before the word is added, so the tenth is accepted and the eleventh refused.
        if (im.features.size() == MAX_FEATURE_WORDS) {
            why = "more than 10 feature words";
            return false;
        }
        im.features.push_back(v);
    } else if (key == "local_id") {
        if (!need(2) || !number(1, im.local_id)) return false;
        // A separate flag, so that an image can ask for local id 0 and still be told apart from
        // one that gives none.
        im.has_local_id = true;
    } else if (key == "state") {
        // A wrong word count has already set its message, which is kept; parse_i32 sets none, so
        // one is supplied here.
        if (!need(2) || !parse_i32(w[1], im.state)) return why.empty() ? (why = "bad state", false) : false;
    } else if (key == "loader_magic") {
        if (!need(2) || !number(1, im.loader_magic)) return false;
    } else if (key == "loader_block") {
        if (!need(2)) return false;
        if (w[1] == "none") im.loader_block = false;
        else if (w[1] == "present") im.loader_block = true;
        else return (why = "loader_block is 'present' or 'none'", false);
    } else if (key == "probe_port") {
        if (!need(2) || !number(1, v)) return false;
        if (v == 0 || v > 0x7FFF) return (why = "probe_port must be 1 to 0x7FFF", false);
        im.probe_port = static_cast<uint16_t>(v);
    } else if (key == "register") {
        if (!need(2) || !number(1, v)) return false;
        if (v > 0xFFFF) return (why = "register is a 16-bit value", false);
        im.register_value = static_cast<uint16_t>(v);
    } else if (key == "idcode") {
        if (!need(2) || !number(1, im.idcode)) return false;
    } else if (key == "memory") {
        uint32_t base = 0, size = 0;
        if (!need(3) || !number(1, base) || !number(2, size)) return false;
        if (size == 0 || size > MAX_MEMORY_SIZE || base > 0xFFFFFFFFu - (size - 1))
            return (why = "memory size must be 1 to 1048576 bytes inside 32-bit addresses", false);
        const MemoryRegion region{base, size, REGION_READ | REGION_WRITE | REGION_EXECUTE};
        // Compared with the region lines alone. A second memory line replaces the first, so the
        // two need not be checked against each other.
        if (!region_fits(memory_lines.regions, region, why)) return false;
        memory_lines.memory = region;
        memory_lines.memory_given = true;
    } else if (key == "region") {
        return parse_region(w, memory_lines, why);
    } else if (key == "core") {
        return parse_core(w, im, why);
    } else if (key == "flow") {
        if (!need(2)) return false;
        if (w[1] == "on") im.flow_on = true;
        else if (w[1] == "off") im.flow_on = false;
        else return (why = "flow is 'on' or 'off'", false);
    } else if (key == "object") {
        if (w.size() != 4 && w.size() != 5)
            return (why = "object takes an id, a name, a kind and an optional tag", false);
        ObjectDef o{0, w[2], ObjectKind::echo, 0};
        if (!number(1, v)) return false;
        // Id 0 belongs to the connection object, and 0xFFFF is what the firmware answers when a
        // lookup by name finds nothing.
        if (v == 0 || v >= 0xFFFF) return (why = "object id must be 1 to 0xFFFE", false);
        o.id = static_cast<uint16_t>(v);
        if (!parse_kind(w[3], o.kind)) return (why = "unknown object kind '" + w[3] + "'", false);
        if (w.size() == 5 && !number(4, o.tag)) return false;
        // find_object stops at the first match, so a second object with the same id could not be
        // reached.
        for (const ObjectDef& other : im.objects)
            if (other.id == o.id) return (why = "object id " + w[1] + " given twice", false);
        im.objects.push_back(o);
    } else if (key == "fault") {
        qsim_fault f;
        if (!parse_fault(w, line, f, why)) return false;
        im.faults.push_back(f);
    } else {
        why = "unknown key '" + key + "'";
        return false;
    }
    return true;
}

// Adds ids 1 to 4 without looking for duplicates, so the list passed in must have them free.
void add_default_objects(Image& im) {
    im.objects.push_back({1, "kelpo", ObjectKind::scan, 0});
    im.objects.push_back({2, "echo", ObjectKind::echo, 0});
    im.objects.push_back({3, "arith", ObjectKind::arith, 0});
    im.objects.push_back({4, "caller", ObjectKind::caller, 0});
}

}  // namespace

// The probe that runs without an image text. Everything but the objects keeps the defaults of
// Image.
Image default_image() {
    Image im;
    im.objects.push_back({0, "varpconnection", ObjectKind::connection, 0});
    add_default_objects(im);
    return im;
}

// Builds the result in a local image and assigns it at the very end, so the caller's image is
// unchanged on any failure. Errors in a line stop the load at the first one.
bool load_image(const char* path, Image& image, std::string& error) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = std::string("cannot open firmware image '") + path + "': " + std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
        // Stops soon after the limit is passed, so a huge file costs little more than 1 MiB of
        // memory. A file of exactly 1 MiB is still accepted.
        if (text.size() > (1u << 20)) break;
    }
    std::fclose(file);
    if (text.size() > (1u << 20)) {
        error = std::string("firmware image '") + path + "' is larger than 1 MiB";
        return false;
    }

    Image im;
    // Cleared so that feature lines replace the default words instead of being added to them. If
    // there are none, the defaults are put back after the loop.
    im.features.clear();
    im.objects.push_back({0, "varpconnection", ObjectKind::connection, 0});
    bool seen_magic = false;
    bool named_objects = false;
    MemoryLines memory_lines;
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines count as well, because continue still runs the increment. The number
    // in an error message is thus the one an editor shows.
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        // The file is opened in binary mode, so lines ending in CR LF still carry the CR here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // A "#" opens a comment just as the first character of a line that is not a blank; after a
        // value it is one more word.
        if (first == std::string::npos || line[first] == '#') continue;
        std::string why;
        if (!seen_magic) {
            // Blanks around the text are trimmed, but the space inside must be a single one.
            // Comments and empty lines may come before it.
            if (rest_of_line(line, 0) != "qlx770-image 1") {
                why = "first line must be 'qlx770-image 1'";
            } else {
                seen_magic = true;
                continue;
            }
        } else if (line.find('\0') != std::string::npos) {
            // The number parsers read C strings and would stop at the NUL: a token of "5", NUL,
            // "x" would pass as 5.
            why = "NUL byte in line";
        } else if (parse_line(line, im, memory_lines, why)) {
            named_objects = named_objects || rest_of_line(line, 0).compare(0, 7, "object ") == 0;
            continue;
        }
        error = std::string("firmware image '") + path + "' line " + std::to_string(number) +
                ": " + why;
        return false;
    }
    if (!seen_magic) {
        error = std::string("firmware image '") + path + "' line 1: empty image";
        return false;
    }
    if (im.features.empty()) im.features = default_image().features;
    if (!named_objects) add_default_objects(im);
    // The order matters: the regions are sorted and the object list is complete before
    // check_core_needs reads both and fills in the stack top.
    im.regions = memory_lines.all();
    std::string why;
    if (!check_core_needs(im, why)) {
        error = std::string("firmware image '") + path + "': " + why;
        return false;
    }
    image = im;
    return true;
}

int32_t entry_by_name(const std::string& name) {
    // Exact, case-sensitive comparison. The result -1 is what parse_fault tests for.
    for (int32_t i = 0; i < QSIM_ENTRY_COUNT; ++i)
        if (name == ENTRY_NAMES[i]) return i;
    return -1;
}

// Gives a usable text for any number, with "?" for one out of range, so it can go straight into a
// message. The strings are static and must not be freed.
const char* entry_name(int32_t entry) {
    return entry >= 0 && entry < QSIM_ENTRY_COUNT ? ENTRY_NAMES[entry] : "?";
}

}  // namespace qsim
