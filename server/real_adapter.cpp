/*
 * Turns a path or a stem into the library's file name, loads it and binds its entry points by
 * symbol name; callers then test a slot for null before they call through it.
 */
#include "real_adapter.h"

#include "dynamic_library.h"

namespace qlx_server {

using namespace qlx_os;
using QZ_VRN::BRQ::bind_entry_points;

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool RealAdapter::load(const std::string& path_or_stem, std::string& why) {
    const bool is_path = path_or_stem.find_first_of("/\\") != std::string::npos ||
                         ends_with(path_or_stem, ".so") || ends_with(path_or_stem, ".dll");
    // Only its address is used: it lies in the module this code is linked into, which tells
    // module_directory which folder to return.
    static const int anchor = 0;
    path = is_path ? path_or_stem
                   : module_directory(&anchor) + path_separator() + path_or_stem + adapter_library_suffix();
    library = load_library(path, why);
    if (!library) return false;
    bind_entry_points(entry,
                      [this](const char* symbol) { return find_symbol(library, symbol); });
    return true;
}

void RealAdapter::unload() {
    // The reset that follows clears the entry points too, which would otherwise still point into
    // the freed library.
    free_library(library);
    *this = RealAdapter();
}

std::string RealAdapter::error_text() const {
    if (!entry.BRQ_Get_Error) return QZ_VRN::BRQ::missing_text::BRQ_Get_Error;
    const char* text = entry.BRQ_Get_Error();
    return text ? text : "";
}

std::string missing_in_server(const char* entry_point) {
    return std::string("Function ") + entry_point + "() not found in the server's adapter";
}

}  // namespace qlx_server
