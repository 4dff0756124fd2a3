// Traffic capture: every message the library sends or receives through an
// adapter, the client-connect handshake included, written to one pcapng
// file per process when BRQ_CAPTURE names one (read at the first service
// opening, like the log settings). Each opened service gets an interface
// block of its own, named after the service ("#2", "#3" ... added while
// other open services have the same name); pcapng_blocks.h gives the packet
// layout. A service that closes gives its interface back, and the next
// service of that name takes it again.
//
// The hooks sit where the bytes cross the adapter. With capture off they
// cost one load and one predictable branch; with it on, the bytes go to the
// file straight from the send or receive buffer. Nothing here changes what
// is sent or fails a call: a file that cannot be written is reported once
// and capture stops.
#ifndef QLX_CAPTURE_TRAFFIC_CAPTURE_H
#define QLX_CAPTURE_TRAFFIC_CAPTURE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "capture/capture_interface_slot.h"
#include "capture/pcapng_blocks.h"

namespace QZ_VRN {

extern std::atomic<bool> traffic_capture_on;

// Reads BRQ_CAPTURE the first time it is called in the process (later calls
// do nothing). Unset or empty: capture stays off. A file that cannot be
// created, that is not a regular file, or that another process is writing
// is reported (stdout and the error log) and capture stays off.
void traffic_capture_start_once();

// Starts capturing into path (creating or emptying it, and holding it against
// other writers until stopped) and writes the section header. False with why
// (the OS's text); capture is then off.
bool traffic_capture_start(const char* path, std::string& why);
// Closes the file; capture is off until the next start.
void traffic_capture_stop();

// One message as it crossed the adapter; called through the hooks below.
// Cold: kept out of the send and receive paths' straight line.
[[gnu::cold]] void traffic_capture_write(CaptureDirection direction, CaptureInterfaceSlot& slot,
                                        const std::string& service, uint32_t type, uint32_t peer,
                                        const uint8_t* bytes, uint32_t size);
// The service of slot has closed: its interface may carry the next service
// of its name. Cold, as traffic_capture_write.
[[gnu::cold]] void traffic_capture_release(CaptureInterfaceSlot& slot);

inline bool traffic_capture_active() {
    return __builtin_expect(traffic_capture_on.load(std::memory_order_relaxed), 0);
}

// A message the adapter took, on the service that holds slot.
inline void capture_sent(CaptureInterfaceSlot& slot, const std::string& service, uint32_t type,
                         uint32_t peer, const uint8_t* bytes, uint32_t size) {
    if (traffic_capture_active())
        traffic_capture_write(CaptureDirection::to_probe, slot, service, type, peer, bytes, size);
}

// The outcome of a receive: only a successful one (result 0) delivered a
// message. The flag is tested first, so capture off costs the one branch.
inline void capture_received(int32_t result, CaptureInterfaceSlot& slot,
                             const std::string& service, uint32_t type, uint32_t sender,
                             const uint8_t* bytes, uint32_t size) {
    if (traffic_capture_active() && result == 0)
        traffic_capture_write(CaptureDirection::from_probe, slot, service, type, sender, bytes,
                              size);
}

// The service closes; called whether or not capture is on.
inline void capture_service_closed(CaptureInterfaceSlot& slot) {
    if (slot.file != 0) traffic_capture_release(slot);
}

}  // namespace QZ_VRN

#endif
