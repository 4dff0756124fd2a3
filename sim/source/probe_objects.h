// The probe objects of the target: the memory object, which tells the host
// the image's regions, and the core object, which runs target code. Each
// method answers the status of the call (0 served, 2 no such method, 3
// arguments not decoded) with its results in `out`.
#ifndef QSIM_PROBE_OBJECTS_H
#define QSIM_PROBE_OBJECTS_H

#include <cstdint>

#include "simulator.h"
#include "wire.h"

namespace qsim {

uint8_t memory_object_method(const Connection& c, uint8_t method, XdrWriter& out);
uint8_t core_object_method(Connection& c, uint8_t method, XdrReader& in, XdrWriter& out);

}  // namespace qsim

#endif
