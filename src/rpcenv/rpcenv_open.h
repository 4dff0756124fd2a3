// Opening a named service end to end, and the library's one-time
// initialisation that the first opening runs.
#ifndef QLX_RPCENV_OPEN_H
#define QLX_RPCENV_OPEN_H

#include <cstdint>
#include <string>

#include "rpcenv/rpcenv.h"

class loader_io;

namespace QZ_VRN {

// Opening a named service: the adapter library, its connection, the image,
// the probe's state and the handshake. 1 opened (a probe waiting in its
// loader gets *loader instead of a handshake), 0 failed (reported).
int32_t RPCENV_Open_Named_Service(const char* service_name, RpcenvHandle** handle,
                                  loader_io** loader, const char* adapter_type);
int32_t VARP_Initialize();
std::string adapter_library_name(const char* service_name);
// The path of an existing image (at most size - 1 characters), telling a
// missing image from a candidate path that does not fit in size - 1
// characters (the search stops there; path holds "").
enum class FirmwareImageSearch { found, missing, too_long };
FirmwareImageSearch search_firmware_image(const char* service_name, char* path, uint32_t size);
const uint32_t FIRMWARE_IMAGE_PATH_SIZE = 512;

}  // namespace QZ_VRN

#endif
