// The adapter library's entry points, as the adapter proxy binds them by
// name. Every one is optional, cdecl, and answers 0 for success unless its
// line says otherwise. `h` is the connection handle BRQ_IO_Open writes.
// Every out-pointer the library passes is valid: an adapter may write
// through it without checking.
#ifndef QLX_ADAPTER_ENTRY_POINTS_H
#define QLX_ADAPTER_ENTRY_POINTS_H

#include <cstdint>

#include "qlx4xx_varp.h"  // QLX_CALL

namespace QZ_VRN { namespace BRQ {

extern "C" {
// Version text; nothing in the library calls it.
typedef const char* (QLX_CALL *BRQ_Get_Version_fn)(void);
// A status; nothing in the library calls it.
typedef int32_t (QLX_CALL *BRQ_Get_Status_fn)(void);
// Two values, out h; nothing in the library calls it.
typedef int32_t (QLX_CALL *BRQ_IO_Create_fn)(uint32_t first, uint32_t second, uint32_t* h);
// Location (the service name), adapter name "brq_io", out h. Called at opening.
typedef int32_t (QLX_CALL *BRQ_IO_Open_fn)(const char* location, const char* adapter_name,
                                           uint32_t* h);
// Ends the connection; result ignored. Called when a connection is destroyed.
typedef int32_t (QLX_CALL *BRQ_IO_Close_fn)(uint32_t h);
// Used only when BRQ_IO_Send_V2 is missing.
typedef int32_t (QLX_CALL *BRQ_IO_Send_fn)(uint32_t h, uint32_t peer, uint32_t type,
                                           const void* buffer, uint32_t length);
// 0: the message is accepted; *sent gets the count.
typedef int32_t (QLX_CALL *BRQ_IO_Send_V2_fn)(uint32_t h, uint32_t peer, uint32_t type,
                                              const void* buffer, uint32_t length,
                                              uint32_t* sent);
// Nothing in the library calls it.
typedef int32_t (QLX_CALL *BRQ_IO_Receive_Ready_fn)(uint32_t h, uint32_t value);
// 0: one message; -9: none arrived (not an error). Time-out in ms, -1 = none.
typedef int32_t (QLX_CALL *BRQ_IO_Receive_fn)(uint32_t h, uint32_t* sender, uint32_t* type,
                                              void* buffer, uint32_t capacity,
                                              uint32_t* length, int32_t timeout_ms);
// *id gets the local id (preset 0); result ignored.
typedef int32_t (QLX_CALL *BRQ_IO_Local_Id_fn)(uint32_t h, uint32_t* id);
// A state, not an error: 0 ready, 2 with a state block in *block.
typedef int32_t (QLX_CALL *BRQ_IO_Get_State_fn)(uint32_t h, void** block);
// Text of the last failure, read right after a non-zero result.
typedef const char* (QLX_CALL *BRQ_Get_Error_fn)(void);
// 32-bit words into buffer (capacity 40); *count gets the byte count.
typedef int32_t (QLX_CALL *BRQ_IO_Get_Feature_Array_fn)(uint32_t h, void* buffer,
                                                        uint32_t capacity, uint32_t* count);
// Loads the firmware image at path; feature is the first feature word.
typedef int32_t (QLX_CALL *BRQ_IO_Load_Application_fn)(uint32_t h, const char* path,
                                                       uint32_t feature);
// Writes the terminated version text (the buffer has no stated size).
typedef int32_t (QLX_CALL *BRQ_IO_Get_Firmware_Version_fn)(uint32_t h, char* text);
}

// One nullable slot per entry point, in this order; a null slot means the
// library lacks it. BRQ_Get_Error is never null once a library is bound.
struct AdapterEntryPoints {
    BRQ_Get_Version_fn BRQ_Get_Version;
    BRQ_Get_Status_fn BRQ_Get_Status;
    BRQ_IO_Create_fn BRQ_IO_Create;
    BRQ_IO_Open_fn BRQ_IO_Open;
    BRQ_IO_Close_fn BRQ_IO_Close;
    BRQ_IO_Send_fn BRQ_IO_Send;
    BRQ_IO_Send_V2_fn BRQ_IO_Send_V2;
    BRQ_IO_Receive_Ready_fn BRQ_IO_Receive_Ready;
    BRQ_IO_Receive_fn BRQ_IO_Receive;
    BRQ_IO_Local_Id_fn BRQ_IO_Local_Id;
    BRQ_IO_Get_State_fn BRQ_IO_Get_State;
    BRQ_Get_Error_fn BRQ_Get_Error;
    BRQ_IO_Get_Feature_Array_fn BRQ_IO_Get_Feature_Array;
    BRQ_IO_Load_Application_fn BRQ_IO_Load_Application;
    BRQ_IO_Get_Firmware_Version_fn BRQ_IO_Get_Firmware_Version;
};

// The stand-in bound where a library lacks BRQ_Get_Error: it answers
// "BRQ_Get_Error() not found", so a failure always has a text to read.
BRQ_Get_Error_fn builtin_get_error();

// Result of a receive when no message arrived.
const int32_t BRQ_IO_NO_MESSAGE = -9;

}}  // namespace QZ_VRN::BRQ

#endif
