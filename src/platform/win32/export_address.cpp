// Only Win32 facts; no calls and no policy.
// A host reaches the DLL's exports through its import table (the public
// header declares them dllimport) or through GetProcAddress; both give the
// DLL's own address, so there is never a second one.
#include "platform/export_address.h"

namespace QZ_VRN { namespace platform {

void* host_address_of_export(const char* name, const void* own_address) { return nullptr; }

}}  // namespace QZ_VRN::platform
