// The capture file and its interfaces. All of it runs under one lock, taken
// only while capture is on, so packets of several threads never interleave
// inside a block.
#include "capture/traffic_capture.h"

#include <cctype>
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

struct CaptureState {
    platform::OutputFile file;
    std::string path;
    char names[kMaxInterfaces][CAPTURE_NAME_MAX + 1];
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

bool same_service(const char* stored, const std::string& service) {
    size_t length = service.size() < CAPTURE_NAME_MAX ? service.size() : CAPTURE_NAME_MAX;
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

// The interface of a service, its block written the first time the service
// has a message. Names compare without letter case, as services do.
bool interface_of(CaptureState& s, const std::string& service, uint32_t& id) {
    for (uint32_t i = 0; i < s.interfaces; ++i) {
        if (same_service(s.names[i], service)) {
            id = i;
            return true;
        }
    }
    if (s.interfaces == kMaxInterfaces) {
        if (!s.table_full_reported) {
            s.table_full_reported = true;
            report(__LINE__, E_RPCENV_FAIL, "capture file " + s.path + " holds 64 services; " +
                                                service + " and later ones are not captured");
        }
        return false;
    }
    char* name = s.names[s.interfaces];
    size_t length = service.size() < CAPTURE_NAME_MAX ? service.size() : CAPTURE_NAME_MAX;
    std::memcpy(name, service.data(), length);
    name[length] = '\0';
    uint8_t block[PCAPNG_INTERFACE_BLOCK_MAX];
    size_t size = pcapng_interface_block(block, sizeof block, CAPTURE_LINK_TYPE, name);
    platform::WritePiece piece = {block, size};
    if (size == 0 || !platform::write_pieces(s.file, &piece, 1)) {
        stop_after_write_failure(s);
        return false;
    }
    id = s.interfaces++;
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

void traffic_capture_write(CaptureDirection direction, const std::string& service, uint32_t type,
                           uint32_t peer, const uint8_t* bytes, uint32_t size) {
    uMutexHold hold(capture_mutex());
    CaptureState& s = state();
    if (!traffic_capture_on.load(std::memory_order_relaxed)) return;
    // Only a report can throw (out of memory for its text); the message it
    // would describe has been sent or received all the same.
    try {
        uint32_t id = 0;
        if (!interface_of(s, service, id)) return;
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

}  // namespace QZ_VRN
