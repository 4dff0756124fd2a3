/*
 * Finds out which instruction-set features an ARM object may rely on by walking its build
 * attribute bytes from the outside in: a format byte, vendor sections, then tagged groups inside
 * the "aeabi" section. Cursor does the bounded reading, and the first file-wide group supplies the
 * architecture and profile values that features_of turns into feature bits. Input that leads to no
 * such group, or to one without an architecture tag, yields the full feature set.
 */
#include "arm_features.h"

#include "elf_format.h"
#include "elf_reader.h"

namespace qlx_modload {

namespace {

constexpr uint32_t all_features = arm_feature::thumb2 | arm_feature::arm_state | arm_feature::arm_nop;

// Tag_CPU_arch values (ARM build attributes addendum).
constexpr uint32_t arch_v6kz = 7, arch_v6t2 = 8, arch_v6k = 9, arch_v6m = 11, arch_v6sm = 12,
                   arch_v7em = 13, arch_v8m_base = 16, arch_v8m_main = 17, arch_v81m_main = 21;

struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;

    // Seven bits per byte, lowest first, with the top bit meaning that more follow: 0x85 0x01
    // gives 5 + (1 << 7) = 133. If the bytes end before the number does, ok turns false and 0 is
    // returned, so callers test ok.
    uint32_t uleb() {
        uint32_t value = 0;
        for (unsigned shift = 0; p < end; shift += 7) {
            const uint8_t byte = *p++;
            // Bits beyond the 32nd are dropped, but their bytes are still consumed, which keeps
            // the cursor in step.
            if (shift < 32) value |= static_cast<uint32_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        ok = false;
        return 0;
    }
    void skip_string() {
        while (p < end && *p != 0) ++p;
        if (p == end) ok = false;
        else ++p;
    }
};

// A tag's value must be skipped in its right form even when it is not wanted, or the next tag
// would be read from the middle of it.
bool tag_is_string(uint32_t tag) {
    // Below 32 only these carry text; from 32 on, odd tags do.
    if (tag == 4 || tag == 5 || tag == 67) return true;
    return tag >= 32 && (tag & 1) != 0;
}

ObjectFeatures features_of(uint32_t arch, uint32_t profile, bool arch_known) {
    if (!arch_known) return ObjectFeatures{all_features};
    uint32_t bits = 0;
    // The profile stays 0 when its tag is absent, so the architectures that exist only as
    // M-profile are recognised by number too.
    const bool m_profile = profile == 'M' || arch == arch_v6m || arch == arch_v6sm || arch == arch_v7em ||
                           arch == arch_v8m_base || arch == arch_v8m_main || arch == arch_v81m_main;
    if (!m_profile) bits |= arm_feature::arm_state;
    // The numbers do not follow capability: arch_v6k (9) is above arch_v6t2 (8) yet lacks Thumb-2,
    // hence the explicit list.
    const bool no_thumb2 = arch < arch_v6t2 || arch == arch_v6k || arch == arch_v6m || arch == arch_v6sm ||
                           arch == arch_v8m_base;
    if (!no_thumb2) bits |= arm_feature::thumb2;
    if (!m_profile && arch >= arch_v6kz) bits |= arm_feature::arm_nop;
    return ObjectFeatures{bits};
}

}  // namespace

ObjectFeatures arm_features_from_attributes(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < 1 || bytes[0] != 'A') return ObjectFeatures{all_features};
    const uint8_t* p = bytes + 1;
    const uint8_t* end = bytes + size;
    while (end - p >= 4) {
        const uint32_t length = elf::read32(p);
        // The length includes its own four bytes. Checking it against what remains keeps
        // section_end inside the buffer and makes each round advance.
        if (length < 4 || length > static_cast<size_t>(end - p)) break;
        const uint8_t* section_end = p + length;
        Cursor c{p + 4, section_end};
        const uint8_t* vendor = c.p;
        c.skip_string();
        // Six is the five letters plus the NUL.
        const bool aeabi = c.ok && c.p - vendor == 6 && vendor[0] == 'a' && vendor[1] == 'e' &&
                           vendor[2] == 'a' && vendor[3] == 'b' && vendor[4] == 'i';
        while (aeabi && c.ok && section_end - c.p >= 5) {
            const uint8_t* sub = c.p;
            const uint32_t kind = c.uleb();
            if (!c.ok || section_end - c.p < 4) break;
            const uint32_t sub_length = elf::read32(c.p);
            // This length is counted from the group's tag, so a one-byte tag and the four-byte
            // length make 5 the minimum.
            if (sub_length < 5 || sub_length > static_cast<size_t>(section_end - sub)) break;
            const uint8_t* sub_end = sub + sub_length;
            if (kind != 1 /* Tag_File */) {
                c.p = sub_end;
                continue;
            }
            Cursor a{c.p + 4, sub_end};
            uint32_t arch = 0, profile = 0;
            bool arch_known = false;
            while (a.ok && a.p < a.end) {
                const uint32_t tag = a.uleb();
                if (!a.ok) break;
                if (tag == 32 /* Tag_compatibility: a number, then text */) {
                    a.uleb();
                    a.skip_string();
                } else if (tag_is_string(tag)) {
                    a.skip_string();
                } else {
                    const uint32_t value = a.uleb();
                    if (tag == 6) {
                        arch = value;
                        arch_known = true;
                    } else if (tag == 7) {
                        profile = value;
                    }
                }
            }
            // Later groups are not looked at. If the cursor failed midway, the values read before
            // that still count.
            return features_of(arch, profile, arch_known);
        }
        p = section_end;
    }
    return ObjectFeatures{all_features};
}

}  // namespace qlx_modload
