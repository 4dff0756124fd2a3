// The adapter library the server serves: the one named on its command line,
// loaded once, its fifteen entry points bound by name through the adapter
// ABI's list, as the library binds them.
#ifndef QLX_SERVER_REAL_ADAPTER_H
#define QLX_SERVER_REAL_ADAPTER_H

#include <string>

#include "adapter/adapter_entry_points.h"

namespace qlx_server {

using QZ_VRN::BRQ::AdapterEntryPoints;

struct RealAdapter {
    // Every slot null until load(); a null slot is an entry point the
    // library lacks.
    AdapterEntryPoints entry{};

    void* library = nullptr;
    std::string path;

    // PATH_OR_STEM: a path (it holds a separator or ends in .so / .dll) is
    // loaded as given; a stem becomes <server's directory>/<stem>_io.so|.dll.
    bool load(const std::string& path_or_stem, std::string& why);
    void unload();
    // The adapter's error text after a failure, or a stand-in when it has none.
    std::string error_text() const;
};

// The server's answer for an entry point its adapter lacks:
// "Function BRQ_IO_Open() not found in the server's adapter".
std::string missing_in_server(const char* entry_point);

}  // namespace qlx_server

#endif
