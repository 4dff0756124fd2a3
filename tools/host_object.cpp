/*
 * Serves four methods to calls arriving through the library's dispatcher. register_host_object
 * hands host_table to the library, and each row then pairs a handler with the XDR routines for its
 * arguments and its result. A handler leaves its result in namespace-level storage, returns the
 * address for the dispatcher to encode, and reports the call through note, which fills the list
 * that served_calls exposes. The XDR routines go through library(), so the exports must be bound
 * before a call is served.
 */
#include "host_object.h"

#include <cstdio>
#include <cstring>

#include "library_api.h"

namespace qlx_console {

const char HOST_OBJECT_NAME[] = "console_host";

namespace {

// A function-local static, built on first use, so it does not depend on initialization order
// between source files.
std::vector<ServedCall>& calls() {
    static std::vector<ServedCall> list;
    return list;
}
bool print_calls = true;
std::string print_indent = "  ";

// Argument records, laid out in the dispatcher's zeroed argument area.
struct U32Args {
    uint32_t value;
};
struct StringArgs {
    char* text;  // allocated by xdr_string when decoding, released by the free pass
};
struct AddArgs {
    int32_t a;
    int32_t b;
};

// Result records live on between calls: the dispatcher encodes them after
// the handler has returned.
uint32_t echo_result;
int32_t add_result;
// The extra byte keeps room for the terminator when a string has the full MAX_VALUE_BYTES.
char string_result_buffer[MAX_VALUE_BYTES + 1];
// xdr_string works on the address of a char pointer, so the result record is this pointer and not
// the buffer; the table therefore gives sizeof(char*) as the result size.
char* string_result = string_result_buffer;

int32_t QLX_CALL xdr_u32_args(XdrStream* xdrs, void* object) {
    return library().xdr_u_int(xdrs, &static_cast<U32Args*>(object)->value);
}
// The bound makes xdr_string fail on a longer string, so a decoded argument fits
// string_result_buffer.
int32_t QLX_CALL xdr_string_args(XdrStream* xdrs, void* object) {
    return library().xdr_string(xdrs, &static_cast<StringArgs*>(object)->text,
                                static_cast<uint32_t>(MAX_VALUE_BYTES));
}
// The order of the two calls is the order on the wire, a before b; when a fails, b is left
// untouched.
int32_t QLX_CALL xdr_add_args(XdrStream* xdrs, void* object) {
    AddArgs* args = static_cast<AddArgs*>(object);
    return library().xdr_int(xdrs, &args->a) && library().xdr_int(xdrs, &args->b);
}
int32_t QLX_CALL xdr_u32_result(XdrStream* xdrs, void* object) {
    return library().xdr_u_int(xdrs, object);
}
int32_t QLX_CALL xdr_i32_result(XdrStream* xdrs, void* object) {
    return library().xdr_int(xdrs, object);
}
int32_t QLX_CALL xdr_string_result(XdrStream* xdrs, void* object) {
    return library().xdr_string(xdrs, static_cast<char**>(object),
                                static_cast<uint32_t>(MAX_VALUE_BYTES));
}

// Records the call whether or not printing is on. A null caller is recorded with object 0 and
// reply port 0.
void note(EmuConnection* caller, uint32_t method, const std::string& arguments,
          const std::string& result) {
    ServedCall call;
    call.object = caller != nullptr ? caller->id : 0;
    call.method = method;
    call.reply_port = caller != nullptr ? caller->sid : 0;
    call.arguments = arguments;
    call.result = result;
    calls().push_back(call);
    if (print_calls) {
        printf("%sserved: %s method %u from probe port 0x%04x (%s) -> %s\n", print_indent.c_str(),
               HOST_OBJECT_NAME, static_cast<unsigned>(method),
               static_cast<unsigned>(call.reply_port), arguments.c_str(), result.c_str());
        // Back in the library, which may print: see library_prints.
        fflush(stdout);
    }
}

void* QLX_CALL serve_echo_u32(EmuConnection* caller, void* args) {
    echo_result = static_cast<U32Args*>(args)->value;
    std::string shown = "u32 " + std::to_string(echo_result);
    note(caller, HOST_ECHO_U32, shown, shown);
    return &echo_result;
}

// Copies the text because the argument's memory is released by the free pass while the result must
// outlive the handler. A null text is echoed as an empty string.
void* QLX_CALL serve_echo_string(EmuConnection* caller, void* args) {
    const char* text = static_cast<StringArgs*>(args)->text;
    if (text == nullptr) text = "";
    size_t length = strnlen(text, MAX_VALUE_BYTES);
    memcpy(string_result_buffer, text, length);
    string_result_buffer[length] = '\0';
    string_result = string_result_buffer;
    std::string shown = "str " + quoted_text(text, length);
    note(caller, HOST_ECHO_STRING, shown, shown);
    return &string_result;
}

// The sum is formed in unsigned arithmetic because signed overflow is undefined: 2147483647 + 1
// becomes 2147483648 unsigned and is stored as -2147483648.
void* QLX_CALL serve_add(EmuConnection* caller, void* args) {
    AddArgs* add = static_cast<AddArgs*>(args);
    // Wrapping addition, as the probe's own arithmetic object does.
    add_result = static_cast<int32_t>(static_cast<uint32_t>(add->a) + static_cast<uint32_t>(add->b));
    note(caller, HOST_ADD, "i32 " + std::to_string(add->a) + ", i32 " + std::to_string(add->b),
         "i32 " + std::to_string(add_result));
    return &add_result;
}

// The null return goes with this method's table row, which has no result encoder and a result size
// of 0.
void* QLX_CALL serve_note(EmuConnection* caller, void* args) {
    note(caller, HOST_NOTE, "u32 " + std::to_string(static_cast<U32Args*>(args)->value),
         "(no reply)");
    return nullptr;
}

// A row's position is its method number, so the rows must stay in the order of HostMethod. The
// sizes must match the records the handlers and XDR routines cast to.
QLX_PROCEDURE_TABLE(HOST_METHOD_COUNT) host_table = {
    HOST_METHOD_COUNT,
    {
        {serve_echo_u32, xdr_u32_args, sizeof(U32Args), xdr_u32_result, sizeof(uint32_t)},
        {serve_echo_string, xdr_string_args, sizeof(StringArgs), xdr_string_result,
         sizeof(char*)},
        {serve_add, xdr_add_args, sizeof(AddArgs), xdr_i32_result, sizeof(int32_t)},
        {serve_note, xdr_u32_args, sizeof(U32Args), nullptr, 0},
    }};

}  // namespace

std::vector<ValueKind> host_method_arguments(uint32_t method) {
    switch (method) {
    case HOST_ECHO_U32: return {ValueKind::U32};
    case HOST_ECHO_STRING: return {ValueKind::Str};
    case HOST_ADD: return {ValueKind::I32, ValueKind::I32};
    case HOST_NOTE: return {ValueKind::U32};
    }
    return {};
}

// HOST_NOTE has no case here, so an empty list stands for a method without a reply as well as for
// an unknown number.
std::vector<ValueKind> host_method_results(uint32_t method) {
    switch (method) {
    case HOST_ECHO_U32: return {ValueKind::U32};
    case HOST_ECHO_STRING: return {ValueKind::Str};
    case HOST_ADD: return {ValueKind::I32};
    }
    return {};
}

// The descriptor and the table are static, so they outlast this call. The flag is set after the
// library accepts the registration, so a refused attempt is tried again next time, while a second
// registration of the same name is avoided. The lookup by name runs on each call that gets this
// far, for the connection given.
int32_t register_host_object(EmuConnection& connection) {
    static bool registered = false;
    LibraryApi& api = library();
    if (!registered) {
        static ServiceDescriptor descriptor = {reinterpret_cast<ProcedureTable*>(&host_table),
                                               HOST_OBJECT_NAME, 0};
        if (api.svc_register(&descriptor, 1) != 1) return -1;
        registered = true;
    }
    EmuConnection local = api.EMU_local_interface(HOST_OBJECT_NAME, &connection);
    return local.id == 0xFFFF ? -1 : local.id;
}

const std::vector<ServedCall>& served_calls() { return calls(); }

void set_print_served_calls(bool on, const std::string& indent) {
    print_calls = on;
    print_indent = indent;
}

}  // namespace qlx_console
