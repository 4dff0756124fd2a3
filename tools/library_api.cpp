/*
 * Finds the library file, loads it and binds its exports into the single LibraryApi that library()
 * returns. The path is set first with set_library_path, and ensure_library does the loading on
 * demand; a non-null module marks the work as done. Text the library printed is passed on here
 * too, either as messages or unchanged to the stream chosen for it.
 */
#include "console_output.h"
#include "library_api.h"

#include <cstdio>
#include <fstream>

#include "exit_codes.h"

#include "dynamic_library.h"

namespace qlx_console {

namespace {

// Leaves the slot null on a miss and remembers just the first missing name, so a run of calls can
// go on and be judged once at the end.
template <typename Function>
bool bind(void* module, const char* name, Function& slot, std::string& missing) {
    slot = reinterpret_cast<Function>(qlx_os::find_symbol(module, name));
    if (slot == nullptr && missing.empty()) missing = name;
    return slot != nullptr;
}

}  // namespace

// With no known tool directory the bare file name is returned, which leaves the search to the
// system's loader.
std::string default_library_path() {
    std::string directory = qlx_os::executable_directory();
    if (directory.empty()) return qlx_os::library_file_name();
    std::string beside = directory + qlx_os::path_separator() + qlx_os::library_file_name();
#ifdef QLX_CONSOLE_INSTALLED_LIBRARY
    // Installed, the tool is in bin/ and the library (with the adapter and
    // the images it needs beside it) in the library directory, under its
    // run-time name (the link name comes only with the development files);
    // in a build tree they all share one directory.
    if (!std::ifstream(beside)) {
        // When neither file can be opened, the path beside the tool is still returned, so the load
        // error names that one.
        std::string installed = directory + qlx_os::path_separator() + QLX_CONSOLE_INSTALLED_LIBRARY;
        if (std::ifstream(installed)) return installed;
    }
#endif
    return beside;
}

// module, path and directory are set after the required exports are all found, so a failed load
// leaves module null and ensure_library will try again.
bool load_library_api(const std::string& path, LibraryApi& api, std::string& error) {
    std::string loader_error;
    void* module = qlx_os::load_library(path, loader_error);
    if (module == nullptr) {
        error = "cannot load " + path + ": " + loader_error;
        return false;
    }
    std::string missing;
// Turns the member's name into the export's name, so the two must be spelled alike.
#define QLX_BIND(name) bind(module, #name, api.name, missing)
    QLX_BIND(EMU_connect);
    QLX_BIND(EMU_connect_named);
    QLX_BIND(EMU_connect_named_ex);
    QLX_BIND(EMU_disconnect);
    QLX_BIND(EMU_load_interface);
    QLX_BIND(EMU_local_interface);
    QLX_BIND(EMU_get_property);
    QLX_BIND(EMU_getVEXAid);
    QLX_BIND(clnt_call);
    QLX_BIND(clnt_freeresult);
    QLX_BIND(clnt_perror);
    QLX_BIND(svc_register);
    QLX_BIND(xdrmem_create);
    QLX_BIND(xdrmem_getpos);
    QLX_BIND(xdrmem_getlong);
    QLX_BIND(xdr_int);
    QLX_BIND(xdr_u_int);
    QLX_BIND(xdr_short);
    QLX_BIND(xdr_u_short);
    QLX_BIND(xdr_char);
    QLX_BIND(xdr_u_char);
    QLX_BIND(xdr_bool);
    QLX_BIND(xdr_float);
    QLX_BIND(xdr_double);
    QLX_BIND(xdr_string);
    QLX_BIND(xdr_bytes);
    QLX_BIND(xdr_wrapstring);
    QLX_BIND(vexa_send_data);
    QLX_BIND(vexa_flow_control);
    QLX_BIND(vexa_reset);
#undef QLX_BIND
    // Misses among the host extensions are collected apart from missing, so they do not fail the
    // load; callers must check these two slots for null.
    std::string optional;
    bind(module, "qlx_version", api.qlx_version, optional);
    bind(module, "qlx_set_message_sink", api.qlx_set_message_sink, optional);
    if (!missing.empty()) {
        error = path + " does not export " + missing;
        qlx_os::free_library(module);
        return false;
    }
    api.module = module;
    api.path = path;
    // "/opt/q/lib.so" gives "/opt/q", a bare "lib.so" gives ".", and "/lib.so" leaves nothing
    // before the separator, so it becomes "/".
    size_t separator = path.find_last_of("/\\");
    api.directory = separator == std::string::npos ? std::string(".") : path.substr(0, separator);
    if (api.directory.empty()) api.directory = "/";
    route_library_lines(api.qlx_set_message_sink);
    return true;
}

void pass_on_library_output(const std::string& printed) {
    if (printed.empty()) return;
    if (library_lines_routed()) {
        library_lines_to_messages(printed);
        return;
    }
    FILE* out = library_line_stream();
    // Pending results go out first when the text takes another stream, which keeps the two in
    // order.
    if (out != stdout) flush_results();
    fwrite(printed.data(), 1, printed.size(), out);
    if (printed.back() != '\n') fputc('\n', out);
    fflush(out);
}

LibraryApi& library() {
    static LibraryApi instance;
    return instance;
}

namespace {
// An empty path means none was chosen, and ensure_library then falls back to default_library_path.
std::string& requested_path() {
    static std::string path;
    return path;
}
}  // namespace

void set_library_path(const std::string& path) { requested_path() = path; }

namespace {
bool temp_given = false;
}  // namespace

void set_temp_directory_given(bool given) { temp_given = given; }
bool temp_directory_given() { return temp_given; }

// Cheap to repeat: once the module is set, later calls return at once, and a path set after that
// has no effect.
int ensure_library() {
    LibraryApi& api = library();
    if (api.module != nullptr) return EXIT_OK;
    std::string path = requested_path().empty() ? default_library_path() : requested_path();
    std::string error;
    if (!load_library_api(path, api, error)) {
        print_error(error);
        return EXIT_LIBRARY;
    }
    print_detail("library: " + api.path + " loaded");
    return EXIT_OK;
}

}  // namespace qlx_console
