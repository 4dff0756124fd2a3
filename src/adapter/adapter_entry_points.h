// The adapter library ABI, the one list of the fifteen entry points that the
// library binds, the probe server binds, and the simulated probe and the
// network adapter export. Every entry point is optional, cdecl, and answers
// 0 for success unless its line says otherwise. `h` is the connection handle
// BRQ_IO_Open writes. Every out-pointer the library passes is valid: an
// adapter may write through it without checking.
//
// The macro part is plain C, so that an adapter written in C can declare its
// exports from it too; the typed table below it is C++.
#ifndef QLX_ADAPTER_ENTRY_POINTS_H
#define QLX_ADAPTER_ENTRY_POINTS_H

#include <stdint.h>

#include "qlx4xx_varp.h"  // QLX_CALL

// An adapter library's export. On Windows each adapter lists its exports in
// its .def file, so the macro adds nothing there.
#if defined(_WIN32)
#  define QLX_ADAPTER_EXPORT
#else
#  define QLX_ADAPTER_EXPORT __attribute__((visibility("default")))
#endif

// Results and states the library relies on; every other value is the
// adapter's own.
#define QLX_ADAPTER_OK 0
#define QLX_ADAPTER_NO_MESSAGE (-9)     // BRQ_IO_Receive: none arrived, not an error
#define QLX_ADAPTER_STATE_READY 0       // BRQ_IO_Get_State: the firmware runs
#define QLX_ADAPTER_STATE_LOADER 2      // BRQ_IO_Get_State: in its loader, a state block in *block

// X(name, result type, parameters, the library's text when it is missing),
// in the order of the slots. The texts are the ones callers and their logs
// have always seen, three of them with "fn_" before the name. The contract
// of each slot is the comment before its line.
#define QLX_ADAPTER_ENTRY_POINTS(X)                                                              \
    /* Version text; nothing in the library calls it. */                                         \
    X(BRQ_Get_Version, const char*, (void), "Function BRQ_Get_Version() not found")               \
    /* A status; nothing in the library calls it. */                                             \
    X(BRQ_Get_Status, int32_t, (void), "Function BRQ_Get_Status() not found")                     \
    /* Two values, out h; nothing in the library calls it. */                                    \
    X(BRQ_IO_Create, int32_t, (uint32_t first, uint32_t second, uint32_t* h),                     \
      "Function BRQ_IO_Create() not found")                                                      \
    /* Location (the service name), adapter name "brq_io", out h. Called at opening. */          \
    X(BRQ_IO_Open, int32_t, (const char* location, const char* adapter_name, uint32_t* h),        \
      "Function BRQ_IO_Open() not found")                                                        \
    /* Ends the connection; result ignored. Called when a connection is destroyed. */            \
    X(BRQ_IO_Close, int32_t, (uint32_t h), "Function BRQ_IO_Close() not found")                   \
    /* Used only when BRQ_IO_Send_V2 is missing. */                                              \
    X(BRQ_IO_Send, int32_t,                                                                      \
      (uint32_t h, uint32_t peer, uint32_t type, const void* buffer, uint32_t length),            \
      "Function BRQ_IO_Send() not found")                                                        \
    /* 0: the message is accepted; *sent gets the count. */                                      \
    X(BRQ_IO_Send_V2, int32_t,                                                                   \
      (uint32_t h, uint32_t peer, uint32_t type, const void* buffer, uint32_t length,             \
       uint32_t* sent),                                                                          \
      "Function BRQ_IO_Send_V2() not found")                                                     \
    /* Nothing in the library calls it. */                                                       \
    X(BRQ_IO_Receive_Ready, int32_t, (uint32_t h, uint32_t value),                                \
      "Function BRQ_IO_Receive_Ready() not found")                                               \
    /* 0: one message; QLX_ADAPTER_NO_MESSAGE: none arrived. Time-out in ms, -1 = none. */       \
    X(BRQ_IO_Receive, int32_t,                                                                   \
      (uint32_t h, uint32_t* sender, uint32_t* type, void* buffer, uint32_t capacity,             \
       uint32_t* length, int32_t timeout_ms),                                                    \
      "Function BRQ_IO_Receive() not found")                                                     \
    /* *id gets the local id (preset 0); result ignored. */                                      \
    X(BRQ_IO_Local_Id, int32_t, (uint32_t h, uint32_t* id),                                       \
      "Function BRQ_IO_Local_Id() not found")                                                    \
    /* A state, not an error: QLX_ADAPTER_STATE_READY, or _LOADER with a block in *block. */     \
    X(BRQ_IO_Get_State, int32_t, (uint32_t h, void** block),                                      \
      "Function BRQ_IO_Get_State() not found")                                                   \
    /* Text of the last failure, read right after a non-zero result. A library without it */    \
    /* gets a stand-in that answers the text of this line. */                                    \
    X(BRQ_Get_Error, const char*, (void), "BRQ_Get_Error() not found")                            \
    /* 32-bit words into buffer (capacity 40); *count gets the byte count. */                    \
    X(BRQ_IO_Get_Feature_Array, int32_t,                                                         \
      (uint32_t h, void* buffer, uint32_t capacity, uint32_t* count),                             \
      "Function fn_BRQ_IO_Get_Feature_Array() not found")                                        \
    /* Loads the firmware image at path; feature is the first feature word. */                   \
    X(BRQ_IO_Load_Application, int32_t, (uint32_t h, const char* path, uint32_t feature),         \
      "Function fn_BRQ_IO_Load_Application() not found")                                         \
    /* Writes the terminated version text (the buffer has no stated size). */                    \
    X(BRQ_IO_Get_Firmware_Version, int32_t, (uint32_t h, char* text),                             \
      "Function fn_BRQ_IO_Get_Firmware_Version() not found")

// Declares every entry point as an export of the adapter library being
// built. Its definitions must then have exactly these signatures: a C
// function of the same name with other parameters or another result does
// not compile.
#ifdef __cplusplus
#  define QLX_ADAPTER_DECLARE_ONE(name, result, parameters, missing) \
    extern "C" QLX_ADAPTER_EXPORT result QLX_CALL name parameters;
#else
#  define QLX_ADAPTER_DECLARE_ONE(name, result, parameters, missing) \
    QLX_ADAPTER_EXPORT result QLX_CALL name parameters;
#endif
#define QLX_ADAPTER_DECLARE_EXPORTS() QLX_ADAPTER_ENTRY_POINTS(QLX_ADAPTER_DECLARE_ONE)

#ifdef __cplusplus

namespace QZ_VRN { namespace BRQ {

// One function-pointer type per entry point, BRQ_IO_Open_fn and so on.
extern "C" {
#define QLX_ADAPTER_TYPEDEF(name, result, parameters, missing) \
    typedef result(QLX_CALL* name##_fn) parameters;
QLX_ADAPTER_ENTRY_POINTS(QLX_ADAPTER_TYPEDEF)
#undef QLX_ADAPTER_TYPEDEF
}

// One nullable slot per entry point, in the list's order; a null slot means
// the library lacks it. BRQ_Get_Error is never null once the library's
// proxy has bound a library.
struct AdapterEntryPoints {
#define QLX_ADAPTER_SLOT(name, result, parameters, missing) name##_fn name;
    QLX_ADAPTER_ENTRY_POINTS(QLX_ADAPTER_SLOT)
#undef QLX_ADAPTER_SLOT
};

// The library's text for each missing entry point: missing_text::BRQ_IO_Open.
namespace missing_text {
#define QLX_ADAPTER_MISSING(name, result, parameters, missing) constexpr char name[] = missing;
QLX_ADAPTER_ENTRY_POINTS(QLX_ADAPTER_MISSING)
#undef QLX_ADAPTER_MISSING
}  // namespace missing_text

// Fills every slot from lookup(name), which answers the symbol's address or
// null; a missing entry point leaves its slot null.
template <typename Lookup>
void bind_entry_points(AdapterEntryPoints& slots, Lookup&& lookup) {
    // Object-to-function pointer conversion: the OS hands out addresses as
    // data pointers.
#define QLX_ADAPTER_BIND(name, result, parameters, missing) \
    slots.name = reinterpret_cast<name##_fn>(lookup(#name));
    QLX_ADAPTER_ENTRY_POINTS(QLX_ADAPTER_BIND)
#undef QLX_ADAPTER_BIND
}

// The stand-in bound where a library lacks BRQ_Get_Error: it answers
// "BRQ_Get_Error() not found", so a failure always has a text to read.
BRQ_Get_Error_fn builtin_get_error();

}}  // namespace QZ_VRN::BRQ

#endif  // __cplusplus

#endif
