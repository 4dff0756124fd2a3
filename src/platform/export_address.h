// The address under which the host program reaches one of the library's
// exports, where that differs from the library's own address for it.
#ifndef QLX_PLATFORM_EXPORT_ADDRESS_H
#define QLX_PLATFORM_EXPORT_ADDRESS_H

namespace QZ_VRN { namespace platform {

// The address the host program's own references to the export `name` give,
// when it is not own_address: a non-PIE ELF executable that takes the address
// of an imported function makes its PLT entry that function's address for the
// whole process, while the library (linked -Bsymbolic) keeps seeing its own;
// a sanitizer runtime's interceptor of the same name, which forwards to the
// library's, does the same to any host. Null when the host sees own_address,
// and when what it sees is another definition of the name (the program's
// own routine, a preloaded library's): that is a different routine.
void* host_address_of_export(const char* name, const void* own_address);

}}  // namespace QZ_VRN::platform

#endif
