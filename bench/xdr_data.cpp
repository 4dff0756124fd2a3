/*
 * Builds the inputs, decode targets and wire buffer that the codecs share, and checks afterwards
 * what they decoded. make() takes its counts from the one Sizes object behind sizes(), so changed
 * sizes take effect only when make() runs after the change. A codec then encodes into the wire and
 * decodes back into separate storage, and the compare functions report the first difference as
 * text, or an empty string.
 */
#include "workloads.h"

#include <cstdio>
#include <cstring>

namespace bench {

Sizes& sizes() {
    static Sizes s;
    return s;
}

void XdrData::make() {
    const Sizes& s = sizes();
    values.resize(s.u32_count);
    for (uint32_t i = 0; i < s.u32_count; ++i) values[i] = i * 2654435761u;  // every byte varies
    decoded_values.assign(s.u32_count, 0);

    // One more byte for the terminator, so 16 characters take 17. The pointer arrays point into
    // this storage, so resizing it later, or using a copy of the XdrData after the original is
    // gone, would leave them dangling.
    const uint32_t slot = s.string_length + 1;
    string_storage.assign(size_t(s.string_count) * slot, '\0');
    decoded_string_storage.assign(size_t(s.string_count) * slot, '\0');
    strings.resize(s.string_count);
    decoded_strings.resize(s.string_count);
    allocated_strings.assign(s.string_count, nullptr);
    for (uint32_t i = 0; i < s.string_count; ++i) {
        char* text = &string_storage[size_t(i) * slot];
        // String 0 starts "ahovc" and string 1 "bipwd"; the pattern repeats every 26 strings.
        for (uint32_t c = 0; c < s.string_length; ++c) text[c] = char('a' + (i + c * 7) % 26);
        strings[i] = text;
        decoded_strings[i] = &decoded_string_storage[size_t(i) * slot];
    }

    opaque.resize(s.opaque_size);
    for (uint32_t i = 0; i < s.opaque_size; ++i) opaque[i] = uint8_t(i * 31 + 7);
    decoded_opaque.assign(s.opaque_size, 0);

    size_t wire_size = 4 + size_t(s.u32_count) * 4;
    // A count, then a length word and the text padded to 4 bytes for each string: 4 + 100000 * 20
    // = 2000004 by default. The u32 array needs 4000004, so it sets the size.
    wire_size = std::max(wire_size, 4 + size_t(s.string_count) * (4 + ((s.string_length + 3) & ~3u)));
    wire_size = std::max(wire_size, size_t(s.opaque_size) + 4);
    wire.assign(wire_size, 0);
}

std::string XdrData::compare_decoded(bool u32, bool strings_too, bool opaque_too) const {
    if (u32) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i] != decoded_values[i]) {
                char text[96];
                std::snprintf(text, sizeof text, "u32 %zu: sent %08x, decoded %08x", i, values[i],
                              decoded_values[i]);
                return text;
            }
        }
    }
    if (strings_too) {
        for (size_t i = 0; i < strings.size(); ++i) {
            if (std::strcmp(strings[i], decoded_strings[i]) != 0)
                return "string " + std::to_string(i) + ": sent '" + strings[i] + "', decoded '" +
                       decoded_strings[i] + "'";
        }
    }
    if (opaque_too && opaque != decoded_opaque) return "opaque block differs";
    return "";
}

std::string XdrData::compare_allocated(bool freed) const {
    for (size_t i = 0; i < strings.size(); ++i) {
        if (freed && allocated_strings[i] != nullptr) return "string " + std::to_string(i) + " not freed";
        // The null test comes first because strcmp must not be given a null pointer.
        if (!freed && (allocated_strings[i] == nullptr || std::strcmp(strings[i], allocated_strings[i]) != 0))
            return "string " + std::to_string(i) + " not decoded";
    }
    return "";
}

}  // namespace bench
