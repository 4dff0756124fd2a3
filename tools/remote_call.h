// One remote call with typed arguments and a result shape, as the call,
// bench and demo commands make it.
#ifndef QLX_CONSOLE_REMOTE_CALL_H
#define QLX_CONSOLE_REMOTE_CALL_H

#include <string>
#include <vector>

#include "qlx4xx_varp.h"
#include "xdr_values.h"

namespace qlx_console {

// Calls method of the object the record addresses. With wait_reply false
// the call is sent without waiting (a null result routine). Decoded strings
// and blocks are copied into results (keep_decoded) and released through
// clnt_freeresult. Returns the RPC status.
uint32_t remote_call(EmuConnection& record, uint32_t method, ValueList& arguments,
                     ValueList& results, bool wait_reply);

// The library's texts for RPC statuses, for the tool's own lines (failures
// themselves are printed by clnt_perror).
const char* rpc_status_text(uint32_t status);

// "u32 5, str \"hi\"" or "(none)".
std::string describe_values(const ValueList& list);

// XDR of the values, encoded with the library's own memory stream and
// routines; false when they do not fit in capacity bytes.
bool encode_values(ValueList& values, std::vector<uint8_t>& out, uint32_t capacity = 65536);

// The probe's "caller" object (method 0: object, method, await, argument
// bytes) makes the probe call a host object. With await it answers once the
// host has replied, with the host's status and result bytes; without, at
// once (for host methods that send no reply), the host's call still queued
// before that answer so the wait serves it.
struct ProbeCallResult {
    uint32_t status = 0;       // of the call to the caller object
    uint32_t host_status = 0;  // the status the host's reply carried
    std::vector<uint8_t> host_result;
};
uint32_t call_host_through_probe(EmuConnection& caller_object, uint32_t host_object,
                                 uint32_t host_method, bool await, ValueList& host_arguments,
                                 ProbeCallResult& result);

// Whether text can name an object: a number from 0 to 65534, or an
// interface name of 1 to 255 characters that does not start with a digit.
bool valid_object_argument(const std::string& object, std::string& error);

// Resolves an object given as a number or as an interface name.
bool resolve_object(EmuConnection& connection, const std::string& object, EmuConnection& record,
                    std::string& error);

}  // namespace qlx_console

#endif
