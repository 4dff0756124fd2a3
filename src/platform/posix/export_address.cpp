// Only POSIX and ELF dynamic-linker calls; no policy.
// dlsym on the main program's handle resolves a name in the order the
// dynamic linker resolved the host's own references to it: the program
// first, then the libraries it was started with. What it finds there is
// the library's own routine under a second address only when following it
// ends at the library's definition: a non-PIE program's canonical PLT entry
// (an undefined symbol with a value) is bound to the first definition in the
// objects after the program, and a sanitizer runtime's interceptor forwards
// to the next definition after the runtime. Any other definition of the
// name (the program's own, a preloaded shim's) is a different routine.
#include "platform/export_address.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

namespace QZ_VRN { namespace platform {

namespace {

struct Resolved {
    link_map* object = nullptr;     // the object whose mapping holds the address
    const ElfW(Sym)* symbol = nullptr;  // the symbol dladdr matched it with
    const char* symbol_name = nullptr;
};

Resolved resolve(const void* address) {
    Resolved r;
    Dl_info info;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&r.object), RTLD_DL_LINKMAP)) return {};
    void* symbol = nullptr;
    if (dladdr1(address, &info, &symbol, RTLD_DL_SYMENT) && symbol && info.dli_saddr == address) {
        r.symbol = static_cast<const ElfW(Sym)*>(symbol);
        r.symbol_name = info.dli_sname;
    }
    return r;
}

bool names(const Resolved& r, const char* name) {
    return r.symbol && r.symbol_name && std::strcmp(r.symbol_name, name) == 0;
}

// An import stub: the program's symbol for the name is undefined, its value
// the stub's address.
bool is_import_stub(const Resolved& r, const char* name) {
    return names(r, name) && r.symbol->st_shndx == SHN_UNDEF;
}

// The definition of name in that library itself (none from its
// dependencies), or null. A library's symbols with a value are all
// definitions; dladdr may name the address by another of its aliases.
void* definition_in(link_map* object, const char* name) {
    if (!object->l_name || !*object->l_name) return nullptr;
    void* handle = dlopen(object->l_name, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* address = dlsym(handle, name);
    dlclose(handle);
    if (!address || resolve(address).object != object) return nullptr;
    return address;
}

// A sanitizer runtime's interceptor: the same address under the runtime's
// own name for it.
bool is_interceptor(link_map* object, const char* name, const void* address) {
    const std::string interceptor = std::string("__interceptor_") + name;
    return definition_in(object, interceptor.c_str()) == address;
}

// Where a reference bound after `from` ends: at own_address, or elsewhere.
bool next_definition_is(link_map* from, const char* name, const void* own_address) {
    for (link_map* object = from; object; object = object->l_next) {
        void* address = definition_in(object, name);
        if (!address) continue;
        if (address == own_address) return true;
        if (!is_interceptor(object, name, address)) return false;
    }
    return false;
}

bool reaches_own_definition(const char* name, const void* address, const void* own_address) {
    Resolved r = resolve(address);
    if (!r.object) return false;
    if (is_import_stub(r, name) || is_interceptor(r.object, name, address))
        return next_definition_is(r.object->l_next, name, own_address);
    return false;
}

}  // namespace

void* host_address_of_export(const char* name, const void* own_address) {
    void* program = dlopen(nullptr, RTLD_LAZY);
    if (program == nullptr) return nullptr;
    void* address = dlsym(program, name);
    dlclose(program);
    if (address == nullptr || address == own_address) return nullptr;
    return reaches_own_definition(name, address, own_address) ? address : nullptr;
}

}}  // namespace QZ_VRN::platform
