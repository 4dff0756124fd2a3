// The adapter entry points' signatures, as the network adapter exports them
// and as the probe server calls the real adapter's.
#ifndef QLX_REMOTE_ENTRY_POINT_TYPES_H
#define QLX_REMOTE_ENTRY_POINT_TYPES_H

#include <cstdint>

#include "qlx4xx_varp.h"  // QLX_CALL

namespace qlx_remote {

extern "C" {
// These types are applied to addresses that library_symbol returns as void*, so the compiler
// cannot compare them with the library. A wrong parameter or calling convention shows only when
// the call is made.
typedef const char*(QLX_CALL* Get_Version_fn)(void);
typedef int32_t(QLX_CALL* Get_Status_fn)(void);
typedef int32_t(QLX_CALL* Create_fn)(uint32_t first, uint32_t second, uint32_t* h);
typedef int32_t(QLX_CALL* Open_fn)(const char* location, const char* adapter_name, uint32_t* h);
typedef int32_t(QLX_CALL* Close_fn)(uint32_t h);
typedef int32_t(QLX_CALL* Send_fn)(uint32_t h, uint32_t peer, uint32_t type, const void* buffer,
                                   uint32_t length);
// Takes the same arguments as Send_fn plus an output for the number of bytes sent.
typedef int32_t(QLX_CALL* Send_V2_fn)(uint32_t h, uint32_t peer, uint32_t type,
                                      const void* buffer, uint32_t length, uint32_t* sent);
typedef int32_t(QLX_CALL* Receive_Ready_fn)(uint32_t h, uint32_t value);
typedef int32_t(QLX_CALL* Receive_fn)(uint32_t h, uint32_t* sender, uint32_t* type, void* buffer,
                                      uint32_t capacity, uint32_t* length, int32_t timeout_ms);
typedef int32_t(QLX_CALL* Local_Id_fn)(uint32_t h, uint32_t* id);
// The callee hands back an address through block instead of filling memory the caller provides.
typedef int32_t(QLX_CALL* Get_State_fn)(uint32_t h, void** block);
typedef const char*(QLX_CALL* Get_Error_fn)(void);
typedef int32_t(QLX_CALL* Get_Feature_Array_fn)(uint32_t h, void* buffer, uint32_t capacity,
                                                uint32_t* count);
typedef int32_t(QLX_CALL* Load_Application_fn)(uint32_t h, const char* path, uint32_t feature);
// No size is passed for text, so the callee cannot know how much room there is; the caller's
// buffer must be large enough beforehand.
typedef int32_t(QLX_CALL* Get_Firmware_Version_fn)(uint32_t h, char* text);
}

// The answer of a receive when no message arrived.
const int32_t NO_MESSAGE = -9;

}  // namespace qlx_remote

#endif
