// The library-wide byte-order flag. Starts at least significant byte first:
// routines run before the library is initialised (by hosts that use the XDR
// exports on their own) keep the order they had before the switch.
#include "rpc/xdr_internal.h"

namespace QZ_VRN {

uint32_t xdr_little_endian = 1;

void xdr_set_network_order() { xdr_little_endian = 0; }

}  // namespace QZ_VRN
