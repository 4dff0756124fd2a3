// The library's exports as the tool uses them: loaded at run time from
// libqlx4xx_varp.so / qlx4xx_varp.dll and bound by name, like a host does.
#ifndef QLX_CONSOLE_LIBRARY_API_H
#define QLX_CONSOLE_LIBRARY_API_H

#include <cstdio>
#include <string>

#include "library_lines.h"
#include "qlx4xx_varp_ext.h"

#include "standard_streams.h"

namespace qlx_console {

struct LibraryApi {
    decltype(&::EMU_connect) EMU_connect = nullptr;
    decltype(&::EMU_connect_named) EMU_connect_named = nullptr;
    decltype(&::EMU_connect_named_ex) EMU_connect_named_ex = nullptr;
    decltype(&::EMU_disconnect) EMU_disconnect = nullptr;
    decltype(&::EMU_load_interface) EMU_load_interface = nullptr;
    decltype(&::EMU_local_interface) EMU_local_interface = nullptr;
    decltype(&::EMU_get_property) EMU_get_property = nullptr;
    decltype(&::EMU_getVEXAid) EMU_getVEXAid = nullptr;
    decltype(&::clnt_call) clnt_call = nullptr;
    decltype(&::clnt_freeresult) clnt_freeresult = nullptr;
    decltype(&::clnt_perror) clnt_perror = nullptr;
    decltype(&::svc_register) svc_register = nullptr;
    decltype(&::xdrmem_create) xdrmem_create = nullptr;
    decltype(&::xdrmem_getpos) xdrmem_getpos = nullptr;
    decltype(&::xdrmem_getlong) xdrmem_getlong = nullptr;
    decltype(&::xdr_int) xdr_int = nullptr;
    decltype(&::xdr_u_int) xdr_u_int = nullptr;
    decltype(&::xdr_short) xdr_short = nullptr;
    decltype(&::xdr_u_short) xdr_u_short = nullptr;
    decltype(&::xdr_char) xdr_char = nullptr;
    decltype(&::xdr_u_char) xdr_u_char = nullptr;
    decltype(&::xdr_bool) xdr_bool = nullptr;
    decltype(&::xdr_float) xdr_float = nullptr;
    decltype(&::xdr_double) xdr_double = nullptr;
    decltype(&::xdr_string) xdr_string = nullptr;
    decltype(&::xdr_bytes) xdr_bytes = nullptr;
    decltype(&::xdr_wrapstring) xdr_wrapstring = nullptr;
    decltype(&::vexa_send_data) vexa_send_data = nullptr;
    decltype(&::vexa_flow_control) vexa_flow_control = nullptr;
    decltype(&::vexa_reset) vexa_reset = nullptr;
    // Host extensions: bound when the library has them, null in one older
    // than they are (which loads all the same).
    decltype(&::qlx_version) qlx_version = nullptr;
    decltype(&::qlx_set_message_sink) qlx_set_message_sink = nullptr;

    void* module = nullptr;
    std::string path;       // the file loaded
    std::string directory;  // its directory: adapter library and images lie there
};

// The file a host would load: --lib PATH when given, else the library
// beside the tool.
std::string default_library_path();

// Loads and binds every export above. False with a readable reason (the
// loader's text, or the first missing export) in error.
bool load_library_api(const std::string& path, LibraryApi& api, std::string& error);

// The process-wide instance the XDR callbacks and served procedures use.
LibraryApi& library();

// The file main chose (--lib or beside the tool); commands load it with
// ensure_library once their arguments are known to be good, so a bad
// command line is refused before anything is loaded.
void set_library_path(const std::string& path);
// Whether --tmpdir chose the temporary directory (the demo then uses it
// as it is instead of making a private one inside it).
void set_temp_directory_given(bool given);
bool temp_directory_given();

// EXIT_OK when loaded (now or before); prints the reason and gives
// EXIT_LIBRARY when not.
int ensure_library();

// Runs call, an export that may print (clnt_perror, a failed lookup or
// connect, an error report), and gives its result. The library prints on
// the stdout of its own C run time, which under Windows need not be the
// tool's, and flushes at once; the tool's own buffered output is flushed
// first so that both come out in the order they were written.
template <typename Call>
decltype(auto) library_prints(Call&& call) {
    std::fflush(stdout);
    return call();
}

// Writes what the library printed and ends a line it left open, so that
// the tool's next line starts on a line of its own.
void pass_on_library_output(const std::string& printed);

// Like library_prints, for the exports whose output the tool reads or
// follows with lines of its own (a connect, an interface lookup): what the
// library printed goes out unchanged, a line it left open is ended, and the
// text is kept in printed.
template <typename Call>
auto library_prints_lines(std::string& printed, Call&& call) {
    LibraryLineCatch sunk;
    qlx_os::StdoutCapture capture;
    bool caught = qlx_os::begin_stdout_capture(capture);
    auto result = call();
    printed = caught ? qlx_os::end_stdout_capture(capture) : std::string();
    printed += sunk.text();
    pass_on_library_output(printed);
    return result;
}

}  // namespace qlx_console

#endif
