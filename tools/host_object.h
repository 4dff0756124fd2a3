// The host object the tool registers with svc_register so the probe can
// call it: "console_host", served by the library's dispatcher while one of
// the tool's own calls waits for its reply.
#ifndef QLX_CONSOLE_HOST_OBJECT_H
#define QLX_CONSOLE_HOST_OBJECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "qlx4xx_varp.h"
#include "typed_values.h"

namespace qlx_console {

extern const char HOST_OBJECT_NAME[];  // "console_host"

// Methods of console_host.
enum HostMethod : uint32_t {
    HOST_ECHO_U32 = 0,    // u32 -> the same u32
    HOST_ECHO_STRING = 1, // string -> the same string
    HOST_ADD = 2,         // i32, i32 -> their sum
    HOST_NOTE = 3,        // u32, no reply
    HOST_METHOD_COUNT = 4
};

// Argument and result shapes of a method, for encoding and for display.
std::vector<ValueKind> host_method_arguments(uint32_t method);
std::vector<ValueKind> host_method_results(uint32_t method);

// Registers console_host once per process (after the first connect, when
// the library's registry exists). Its object id, or -1 when the library
// refused (object table full) or cannot find it by name.
int32_t register_host_object(EmuConnection& connection);

struct ServedCall {
    uint32_t object = 0;
    uint32_t method = 0;
    uint32_t reply_port = 0;
    std::string arguments;  // "u32 7"
    std::string result;     // "u32 7", "(no reply)"
};

// Every call served so far, in order; each is also printed as it is served
// when printing is on.
const std::vector<ServedCall>& served_calls();
void set_print_served_calls(bool on, const std::string& indent);

}  // namespace qlx_console

#endif
