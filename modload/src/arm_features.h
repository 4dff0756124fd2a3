// What the ARM family reads from an object's build attributes
// (.ARM.attributes, Tag_CPU_arch and Tag_CPU_arch_profile): the things a
// relocation's result depends on beyond its formula.
#ifndef QLX_MODLOAD_ARM_FEATURES_H
#define QLX_MODLOAD_ARM_FEATURES_H

#include <cstddef>
#include <cstdint>

#include "family.h"

namespace qlx_modload {

namespace arm_feature {
constexpr uint32_t thumb2 = 1u << 0;    // 32-bit Thumb instructions beyond BL (NOP.W, B.W)
constexpr uint32_t arm_state = 1u << 1; // the core can execute ARM state (not M-profile)
constexpr uint32_t arm_nop = 1u << 2;   // the ARM NOP hint exists (ARMv6K, ARMv6T2 and later)
}  // namespace arm_feature

// From the bytes of a .ARM.attributes section; an object without one, or
// with one the loader cannot read, is taken as ARMv7-A (all features), the
// architecture GNU ld assumes when nothing is said.
ObjectFeatures arm_features_from_attributes(const uint8_t* bytes, size_t size);

}  // namespace qlx_modload

#endif
