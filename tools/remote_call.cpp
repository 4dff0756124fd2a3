/*
 * Makes typed remote calls to objects on the probe. resolve_object turns a number or an interface
 * name into a connection record, and remote_call uses that record with two value lists, one for
 * arguments and one for the expected results. A call to a host object is nested: its arguments are
 * first encoded to bytes, which then travel as one block argument of an ordinary remote_call.
 */
#include "remote_call.h"

#include <cstdio>

#include "library_api.h"

namespace qlx_console {

uint32_t remote_call(EmuConnection& record, uint32_t method, ValueList& arguments,
                     ValueList& results, bool wait_reply) {
    LibraryApi& api = library();
    // A null argument pointer would skip the argument routine; an empty list
    // encodes nothing either way.
    uint32_t status = library_prints([&] {
        return api.clnt_call(&record, method, xdr_value_list, &arguments,
                             wait_reply ? xdr_value_list : nullptr,
                             wait_reply ? &results : nullptr, 25);
    });
    // Copying comes before freeing, because clnt_freeresult releases the storage the reply was
    // decoded into. Without a reply neither step runs and results stays as the caller passed it.
    if (wait_reply) {
        keep_decoded(results);
        api.clnt_freeresult(xdr_value_list, &results);
    }
    return status;
}

const char* rpc_status_text(uint32_t status) {
    // The status is the index, so the order of the texts matters: 0 gives "OK", 10 the last text,
    // and 11 or more the fallback.
    static const char* const texts[] = {
        "OK", "Bad object handle", "Bad method number", "Cannot decode arguments",
        "Cannot encode result", "Cannot encode arguments", "Cannot decode results",
        "Send to DSP failed", "Receive from DSP failed", "Receive timed out",
        "Bad reply received"};
    return status < sizeof texts / sizeof texts[0] ? texts[status] : "Unknown status returned";
}

std::string describe_values(const ValueList& list) {
    if (list.values.empty()) return "(none)";
    std::string out;
    for (const Value& value : list.values) {
        if (!out.empty()) out += ", ";
        out += describe_value(value);
    }
    return out;
}

bool encode_values(ValueList& values, std::vector<uint8_t>& out, uint32_t capacity) {
    LibraryApi& api = library();
    // The memory stream writes into a fixed buffer and cannot grow it, so the full capacity is set
    // aside first and cut to the bytes really written afterwards.
    out.assign(capacity, 0);
    XdrStream stream;
    api.xdrmem_create(&stream, out.data(), capacity, XDR_OP_ENCODE);
    if (!xdr_value_list(&stream, &values)) {
        out.clear();
        return false;
    }
    out.resize(api.xdrmem_getpos(&stream));
    return true;
}

uint32_t call_host_through_probe(EmuConnection& caller_object, uint32_t host_object,
                                 uint32_t host_method, bool await, ValueList& host_arguments,
                                 ProbeCallResult& result) {
    std::vector<uint8_t> encoded;
    if (!encode_values(host_arguments, encoded)) {
        result.status = RPC_CANT_ENCODE_ARGS;
        return result.status;
    }
    ValueList arguments;
    Value value;
    value.kind = ValueKind::U32;
    value.u32 = host_object;
    arguments.values.push_back(value);
    value.u32 = host_method;
    arguments.values.push_back(value);
    value.u32 = await ? 1 : 0;
    arguments.values.push_back(value);
    Value block;
    block.kind = ValueKind::Bytes;
    block.bytes = encoded;
    arguments.values.push_back(block);
    ValueList results;
    std::string error;
    // The shape gives results its two entries before the call; the indexes 0 and 1 below rely on
    // it.
    parse_shape("u32,bytes", results.values, error);
    // This waits even when await is false, since the caller object itself still answers.
    result.status = remote_call(caller_object, 0, arguments, results, true);
    if (result.status == 0) {
        result.host_status = results.values[0].u32;
        result.host_result = results.values[1].bytes;
    }
    return result.status;
}

bool valid_object_argument(const std::string& object, std::string& error) {
    uint64_t id = 0;
    if (parse_unsigned(object, 0xFFFE, id)) return true;
    // With this test "70000", which is over the limit, is refused instead of being looked up as a
    // name.
    bool numeric = !object.empty() && object[0] >= '0' && object[0] <= '9';
    if (object.empty() || object.size() > 255 || numeric) {
        // A number that does not parse is a mistake, not an interface name.
        error = "object must be a number from 0 to 65534 or an interface name, not '" +
                object.substr(0, 40) + "'";
        return false;
    }
    return true;
}

bool resolve_object(EmuConnection& connection, const std::string& object, EmuConnection& record,
                    std::string& error) {
    uint64_t id = 0;
    if (parse_unsigned(object, 0xFFFE, id)) {
        // A numeric object shares the connection and differs only in its id. The probe is not
        // asked here, so success does not show that the object exists.
        record = connection;
        record.id = static_cast<uint16_t>(id);
        return true;
    }
    if (!valid_object_argument(object, error)) return false;
    std::string printed;
    record = library_prints_lines(
        printed, [&] { return library().EMU_load_interface(object.c_str(), &connection, 0); });
    // The id 0xFFFF marks a record without an object, which is why numbers stop at 0xFFFE.
    if (record.id == 0xFFFF) {
        error = "the probe does not offer an interface named '" + object + "'";
        return false;
    }
    return true;
}

}  // namespace qlx_console
