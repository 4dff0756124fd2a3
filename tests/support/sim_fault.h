// A fault of the simulated probe with its fields named where it is made:
//   qsim_fault f = SimFault(QSIM_FAULT_ENTRY).nth(2).code(-77);
// Every field not named is 0, except nth, 1 (the next occurrence).
#ifndef QLX_TESTS_SUPPORT_SIM_FAULT_H
#define QLX_TESTS_SUPPORT_SIM_FAULT_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qlx770_sim.h"

namespace qlx_test {

class SimFault {
public:
    explicit SimFault(int32_t kind) {
        std::memset(&fault_, 0, sizeof fault_);
        fault_.kind = kind;
        fault_.nth = 1;
    }
    SimFault& nth(uint32_t n) { fault_.nth = n; return *this; }
    SimFault& value(uint32_t v) { fault_.value = v; return *this; }
    SimFault& code(int32_t c) { fault_.code = c; return *this; }
    SimFault& entry(int32_t e) { fault_.entry = e; return *this; }
    // Only the connection of this handle; every connection when not named.
    SimFault& connection(uint32_t handle) { fault_.connection = handle; return *this; }
    // Fires at the nth and every later time.
    SimFault& sticky() { fault_.sticky = 1; return *this; }
    SimFault& text(const char* t) {
        std::snprintf(fault_.text, sizeof fault_.text, "%s", t);
        return *this;
    }
    operator qsim_fault() const { return fault_; }

private:
    qsim_fault fault_;
};

}  // namespace qlx_test

#endif
