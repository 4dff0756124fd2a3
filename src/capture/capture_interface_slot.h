// The capture's hold on one opened service: which interface of the capture
// file carries the service's messages. Kept in the service's handle, so two
// services that share a name still have an interface each.
#ifndef QLX_CAPTURE_CAPTURE_INTERFACE_SLOT_H
#define QLX_CAPTURE_CAPTURE_INTERFACE_SLOT_H

#include <cstdint>

namespace QZ_VRN {

struct CaptureInterfaceSlot {
    uint32_t file = 0;       // the capture it was given in; 0: none given yet
    uint32_t interface = 0;  // its interface id there
};

}  // namespace QZ_VRN

#endif
