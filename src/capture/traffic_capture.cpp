// The capture file and its interfaces. All of it runs under one lock, taken
// only while capture is on, so packets of several threads never interleave
// inside a block.
#include "capture/traffic_capture.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "adapter/brq_logger.h"
#include "common/source/source_utilities/uMutex.h"
#include "platform/capture_file.h"
#include "platform/file_system.h"
#include "rpcenv/rpcenv_exception.h"

namespace QZ_VRN {

std::atomic<bool> traffic_capture_on{false};

namespace {

// More services than this in one process go uncaptured (reported once):
// the table is fixed so that capturing never allocates.
const uint32_t kMaxInterfaces = 64;

// One interface of the file: the service name it was made for (cut to the
// interface name limit), and whether an open service holds it now.
struct CaptureInterface {
    char service[CAPTURE_NAME_MAX + 1];
    bool held;
};

struct CaptureState {
    platform::OutputFile file;
    std::string path;
    // Counts the starts, so that a slot given by an earlier file is known
    // as stale; 0 is no file.
    uint32_t file_number = 0;
    CaptureInterface table[kMaxInterfaces];
    uint32_t interfaces = 0;
    bool table_full_reported = false;
    bool started_once = false;
};

// Never destroyed: a send from another object's destructor at process end
// may still pass the hook.
CaptureState& state() {
    alignas(CaptureState) static unsigned char storage[sizeof(CaptureState)];
    static CaptureState* const made = new (storage) CaptureState();
    return *made;
}

uMutex& capture_mutex() {
    alignas(uMutex) static unsigned char storage[sizeof(uMutex)];
    static uMutex* const made = new (storage) uMutex();
    return *made;
}

// Both exist from load, as the first service may be opened on any thread.
const bool statics_made_at_start = (state(), capture_mutex(), true);

void report(int32_t line, int32_t code, const std::string& text) {
    RPCENV_ReportException(true, RpcenvException("capture", line, code, text.c_str()));
}

size_t cut_length(const std::string& service, size_t limit) {
    return service.size() < limit ? service.size() : limit;
}

bool same_service(const char* stored, const std::string& service) {
    size_t length = cut_length(service, CAPTURE_NAME_MAX);
    if (std::strlen(stored) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        int a = std::tolower(static_cast<unsigned char>(stored[i]));
        int b = std::tolower(static_cast<unsigned char>(service[i]));
        if (a != b) return false;
    }
    return true;
}

// Writing failed: the file is left as it is, and capture stops for good
// rather than leave a half-written block followed by more.
void stop_after_write_failure(CaptureState& s) {
    traffic_capture_on.store(false, std::memory_order_relaxed);
    platform::close_output_file(s.file);
    report(__LINE__, E_RPCENV_FAIL,
           "capture file " + s.path + " could not be written; traffic capture stopped");
}

// The interface name of the ordinal-th open service of one name: the name
// itself for the first, "#2", "#3" ... after it for the others, the name
// cut so that the mark still fits.
void interface_name(const std::string& service, uint32_t ordinal, char* name) {
    char mark[16] = "";
    if (ordinal > 1) std::snprintf(mark, sizeof mark, "#%u", static_cast<unsigned>(ordinal));
    size_t mark_length = std::strlen(mark);
    size_t length = cut_length(service, CAPTURE_NAME_MAX - mark_length);
    std::memcpy(name, service.data(), length);
    std::memcpy(name + length, mark, mark_length + 1);
}

// A new interface for a service, its block written now.
bool add_interface(CaptureState& s, const std::string& service, uint32_t& id) {
    if (s.interfaces == kMaxInterfaces) {
        if (!s.table_full_reported) {
            s.table_full_reported = true;
            report(__LINE__, E_RPCENV_FAIL, "capture file " + s.path + " holds 64 services; " +
                                                service + " and later ones are not captured");
        }
        return false;
    }
    uint32_t ordinal = 1;
    for (uint32_t i = 0; i < s.interfaces; ++i)
        if (same_service(s.table[i].service, service)) ++ordinal;
    char name[CAPTURE_NAME_MAX + 1];
    interface_name(service, ordinal, name);
    uint8_t block[PCAPNG_INTERFACE_BLOCK_MAX];
    size_t size = pcapng_interface_block(block, sizeof block, CAPTURE_LINK_TYPE, name);
    platform::WritePiece piece = {block, size};
    if (size == 0 || !platform::write_pieces(s.file, &piece, 1)) {
        stop_after_write_failure(s);
        return false;
    }
    CaptureInterface& added = s.table[s.interfaces];
    size_t length = cut_length(service, CAPTURE_NAME_MAX);
    std::memcpy(added.service, service.data(), length);
    added.service[length] = '\0';
    id = s.interfaces++;
    return true;
}

// The interface of the service that holds slot, given at its first message:
// the first interface of its name (letter case aside, as services compare)
// that no open service holds, or a new one.
bool interface_of(CaptureState& s, CaptureInterfaceSlot& slot, const std::string& service,
                  uint32_t& id) {
    if (slot.file == s.file_number) {
        id = slot.interface;
        return true;
    }
    bool found = false;
    for (uint32_t i = 0; i < s.interfaces && !found; ++i) {
        if (!s.table[i].held && same_service(s.table[i].service, service)) {
            id = i;
            found = true;
        }
    }
    if (!found && !add_interface(s, service, id)) return false;
    s.table[id].held = true;
    slot.file = s.file_number;
    slot.interface = id;
    return true;
}

}  // namespace

bool traffic_capture_start(const char* path, std::string& why) {
    uMutexHold hold(capture_mutex());
    CaptureState& s = state();
    traffic_capture_on.store(false, std::memory_order_relaxed);
    platform::close_output_file(s.file);
    s.interfaces = 0;
    s.table_full_reported = false;
    // Slots given by the file before are stale from here, whatever happens.
    if (++s.file_number == 0) s.file_number = 1;
    if (!platform::create_private_file(path, s.file, why)) return false;
    s.path = path;
    uint8_t block[PCAPNG_SECTION_HEADER_MAX];
    size_t size = pcapng_section_header(block, sizeof block, "qlx4xx_varp");
    platform::WritePiece piece = {block, size};
    if (size == 0 || !platform::write_pieces(s.file, &piece, 1)) {
        platform::close_output_file(s.file);
        why = "cannot write file " + s.path;
        return false;
    }
    traffic_capture_on.store(true, std::memory_order_release);
    return true;
}

void traffic_capture_stop() {
    uMutexHold hold(capture_mutex());
    traffic_capture_on.store(false, std::memory_order_relaxed);
    platform::close_output_file(state().file);
}

void traffic_capture_start_once() {
    uMutexHold hold(capture_mutex());
    CaptureState& s = state();
    if (s.started_once) return;
    s.started_once = true;
    std::string path;
    try {
        if (!platform::environment_variable("BRQ_CAPTURE", path) || path.empty()) return;
        std::string why;
        if (!traffic_capture_start(path.c_str(), why))
            report(__LINE__, E_RPCENV_CONF, "BRQ_CAPTURE: " + why + "; traffic is not captured");
    } catch (const std::bad_alloc&) {
        // Capturing is a diagnosis aid: without memory for its set-up it
        // stays off and the service opens all the same.
        traffic_capture_on.store(false, std::memory_order_relaxed);
    }
}

void traffic_capture_write(CaptureDirection direction, CaptureInterfaceSlot& slot,
                           const std::string& service, uint32_t type, uint32_t peer,
                           const uint8_t* bytes, uint32_t size) {
    uMutexHold hold(capture_mutex());
    CaptureState& s = state();
    if (!traffic_capture_on.load(std::memory_order_relaxed)) return;
    // Only a report can throw (out of memory for its text); the message it
    // would describe has been sent or received all the same.
    try {
        uint32_t id = 0;
        if (!interface_of(s, slot, service, id)) return;
        PacketFrame frame;
        PacketFacts facts = {id, platform::wall_clock_microseconds(), direction, type, peer, size};
        if (!pcapng_packet_frame(frame, facts)) return;
        platform::WritePiece pieces[3] = {
            {frame.head, sizeof frame.head}, {bytes, size}, {frame.tail, frame.tail_size}};
        if (!platform::write_pieces(s.file, pieces, 3)) stop_after_write_failure(s);
    } catch (...) {
        traffic_capture_on.store(false, std::memory_order_relaxed);
    }
}

void traffic_capture_release(CaptureInterfaceSlot& slot) {
    uMutexHold hold(capture_mutex());
    CaptureState& s = state();
    if (slot.file == s.file_number && slot.interface < s.interfaces)
        s.table[slot.interface].held = false;
    slot = CaptureInterfaceSlot();
}

}  // namespace QZ_VRN
