// What the connection calls share inside the library.
#ifndef QLX_EMU_INTERNAL_H
#define QLX_EMU_INTERNAL_H

#include <cstdint>
#include <string>

#include "qlx4xx_varp.h"

namespace QZ_VRN {

// Id of a named interface on the probe (method 2 of the record's object);
// id 0xFFFF when there is none or the call failed.
EmuConnection lookup_interface(const char* name, EmuConnection* record);
// Writes the "firmware_version" text, at most EMU_FIRMWARE_VERSION_TEXT_SIZE
// bytes with its terminator; 0 for success.
int32_t RPCENV_Get_Property(const char* name, char* value, RpcenvHandle** handle_field);

// Service name "stem:tail" from the two names, or false (message printed).
bool compose_service_name(const char* emuname, const char* mainname, char* service_name,
                          uint32_t size);

// Size of the buffer the connect's service name is formed in (511 characters).
const uint32_t EMU_SERVICE_NAME_SIZE = 512;
// The version gate looks at as much of the version text as a 128-byte
// buffer holds (127 characters).
const uint32_t EMU_FIRMWARE_VERSION_TEXT_SIZE = 128;

// Packs the version after the last space of text (p1 << 24 | p2 << 16 |
// p3 << 8 | p4, low 8 bits of each piece). False when text has no space.
bool packed_firmware_version(const char* text, uint32_t* packed);
// The gate: a space, then a version of at least EMU_MIN_FIRMWARE_VERSION.
bool firmware_version_accepted(const char* text);

// Entries in the connection table right now: one per emulator name with an
// open service.
uint32_t connection_table_entry_count();

// "\\.\QLX770<number>" into buffer; false when it does not fit.
bool emulator_name_of_device(int32_t number, char* buffer, uint32_t size);

}  // namespace QZ_VRN

#endif
