// The module loader's reader and relocator on arbitrary bytes. The first
// byte picks the target's family (bit 3: RISC-V, else ARM), its layout and
// whether the rest is a module or a base image; every undefined global of a module is given an address first, so
// inputs get past resolution into the relocations. The writer checks that
// every write lies inside a region and only ever after a whole module is
// computed (a load that fails must not have written). A base image's
// segments may be written anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "elf_format.h"
#include "elf_reader.h"
#include "qlx_modload.h"

namespace {

const qlx_modload_region regions[] = {
    {0x08000000, 0x40000, QLX_MODLOAD_READ | QLX_MODLOAD_EXECUTE},
    {0x20000000, 0x40000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE | QLX_MODLOAD_EXECUTE},
    {0x20040000, 0x1000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE},
};

struct WriteCheck {
    uint64_t written = 0;
};

int32_t QLX_MODLOAD_CALL check_write(void* context, uint32_t address, const uint8_t* bytes, uint32_t length) {
    auto* check = static_cast<WriteCheck*>(context);
    bool inside = false;
    for (const qlx_modload_region& r : regions)
        inside = inside || (address >= r.address && uint64_t{address} + length <= uint64_t{r.address} + r.size);
    if (!inside || (length != 0 && bytes == nullptr)) std::abort();
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < length; ++i) sink = sink ^ bytes[i];  // the bytes must be readable
    (void)sink;
    check->written += length;
    return 0;
}

// A base image's segments go wherever its program headers say.
int32_t QLX_MODLOAD_CALL any_write(void* context, uint32_t, const uint8_t* bytes, uint32_t length) {
    if (length != 0 && bytes == nullptr) std::abort();
    static_cast<WriteCheck*>(context)->written += length;
    return 0;
}

std::string undefined_globals_as_list(const uint8_t* data, size_t size, uint16_t machine) {
    qlx_modload::ElfObject object;
    if (object.read("fuzz.o", data, size, qlx_modload::ElfKind::relocatable, machine).failed()) return {};
    std::string list;
    uint32_t n = 0;
    for (const qlx_modload::ElfSymbol& s : object.symbols()) {
        if (s.section != qlx_modload::elf::shn_undef || s.binding != qlx_modload::elf::stb_global) continue;
        if (s.name.empty() || s.name.find_first_of(" \t\r\n#") != std::string_view::npos) continue;
        // Near the code, odd and even, so both states and both range ends occur.
        list += std::string(s.name) + " " + std::to_string(0x20001000u + (n++ * 0x2345u) % 0x3f000u) + "\n";
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    const bool riscv = (mode & 8) != 0;
    const uint16_t machine = riscv ? 243 : 40;
    qlx_modload_target_desc desc{machine, static_cast<uint16_t>(mode & 1), riscv ? 0x1u : 0x05000200u, regions,
                                 static_cast<uint32_t>((mode & 2) ? 3 : 2)};
    qlx_modload_target* target = nullptr;
    if (qlx_modload_create(&desc, &target) != QLX_MODLOAD_OK) std::abort();
    WriteCheck check;
    if (mode & 4) {
        qlx_modload_add_base_elf(target, "base.elf", data, size);
        qlx_modload_write_base(target, any_write, &check);
    } else {
        const std::string list = undefined_globals_as_list(data, size, machine);
        qlx_modload_add_base_symbols(target, "base.sym", list.data(), list.size());
        const int32_t first = qlx_modload_load(target, "fuzz.o", data, size, check_write, &check);
        if (first != QLX_MODLOAD_OK && check.written != 0) std::abort();
        if (first == QLX_MODLOAD_OK) {
            // Twice under another name: groups dropped, globals defined twice.
            const uint64_t before = check.written;
            if (qlx_modload_load(target, "again.o", data, size, check_write, &check) != QLX_MODLOAD_OK &&
                check.written != before)
                std::abort();
            qlx_modload_unload(target, "again.o");
            if (qlx_modload_unload(target, "fuzz.o") != QLX_MODLOAD_OK) std::abort();
        }
    }
    qlx_modload_destroy(target);
    return 0;
}
