// The library-wide XDR byte-order switch.
#ifndef QLX_XDR_INTERNAL_H
#define QLX_XDR_INTERNAL_H

#include <cstdint>

namespace QZ_VRN {

// Non-zero: words travel least significant byte first (from load). 0: most
// significant first, from the first xdr_set_network_order on; never back.
extern uint32_t xdr_little_endian;

void xdr_set_network_order();

}  // namespace QZ_VRN

#endif
