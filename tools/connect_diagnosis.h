// Why a connect failed, worked out by looking where the library looks: the
// adapter library (and whether the OS loader takes it), the firmware image
// names, the probe's state, the scan interface and the firmware gate.
#ifndef QLX_CONSOLE_CONNECT_DIAGNOSIS_H
#define QLX_CONSOLE_CONNECT_DIAGNOSIS_H

#include <string>
#include <vector>

#include "session.h"
#include "wire_tap.h"

namespace qlx_console {

struct ConnectFailure {
    int32_t code = 0;              // what EMU_connect_named_ex answered
    std::string library_output;    // what the library printed meanwhile
    WireMark mark;                 // the simulated probe's record before the connect
    std::string firmware_version;  // read after a failed gate; empty when not read
    bool version_read = false;
};

// The diagnosis, one line each, every line naming the file or value it
// concerns and what to do. The first line is "error: connect to ... failed".
std::vector<std::string> connect_diagnosis(const Session& session, const ConnectFailure& failure);

// Whether the OS loader takes the file; false with its reason.
bool adapter_loads(const std::string& path, std::string& reason);

}  // namespace qlx_console

#endif
