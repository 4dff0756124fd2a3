// What the dispatcher reads of the registry.
#ifndef QLX_SVC_REGISTRY_H
#define QLX_SVC_REGISTRY_H

#include <cstdint>

#include "qlx4xx_varp.h"

namespace QZ_VRN {

// The procedure table of a registered object, or null (unknown id, free slot).
const ProcedureTable* svc_object_procedures(uint32_t object_id);

}  // namespace QZ_VRN

#endif
