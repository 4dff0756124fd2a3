// The one shape every step of a load answers in: a status of the public
// header and the full text of the refusal.
#ifndef QLX_MODLOAD_FAILURE_H
#define QLX_MODLOAD_FAILURE_H

#include <cstdint>
#include <string>

#include "qlx_modload.h"

namespace qlx_modload {

struct Failure {
    qlx_modload_status status = QLX_MODLOAD_OK;
    std::string text;

    bool failed() const { return status != QLX_MODLOAD_OK; }
    static Failure none() { return {}; }
};

inline Failure fail(qlx_modload_status status, std::string text) {
    return Failure{status, std::move(text)};
}

// "0x1f" for messages; values from the file are shown as the file has them.
std::string hex(uint64_t value);
// A signed value as a linker prints it beside a range: "-4 (0xfffffffc)".
std::string signed_value(int64_t value);
// A name from a file, quoted and cut to a readable length.
std::string quoted(const std::string& name);

}  // namespace qlx_modload

#endif
