// Set-up of the process-wide diagnostic logger. The first caller with a
// service name decides, once for the process, between the real logger on
// its file and the do-nothing logger; nothing that goes wrong here ever
// reaches the caller.
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

#include "adapter/brq_logger.h"
#include "adapter/io_connection.h"
#include "common/source/source_utilities/uMutex.h"
#include "common/source/source_utilities/uString.h"
#include "platform/file_system.h"
#include "platform/shared_file.h"
#include "rpcenv/service_name.h"

namespace QZ_VRN { namespace BRQ {

namespace detail {
std::atomic<BRQ_Logger*> installed_logger{nullptr};
}  // namespace detail

namespace {
// Never destroyed: the dummy, the lock and the path must stay usable for
// loggers called from other objects' destructors at process end.
BRQ_Logger_Dummy& dummy_logger() {
    alignas(BRQ_Logger_Dummy) static unsigned char storage[sizeof(BRQ_Logger_Dummy)];
    static BRQ_Logger_Dummy* const dummy = new (storage) BRQ_Logger_Dummy();
    return *dummy;
}

uMutex& the_setup_mutex() {
    alignas(uMutex) static unsigned char storage[sizeof(uMutex)];
    static uMutex* const mutex = new (storage) uMutex();
    return *mutex;
}

// Both exist from load, as the first GetLogger may come from any thread.
const bool statics_made_at_start = (dummy_logger(), the_setup_mutex(), true);

std::atomic<const std::string*> the_log_path{nullptr};

// The stem comes from the caller: it must name a file inside the log
// directory, never a path out of it. Separators and runs of dots become
// '_'; the service name itself is left as it is.
std::string file_name_safe(const std::string& stem) {
    std::string safe = stem;
    for (size_t i = 0; i < safe.size(); ++i) {
        char c = safe[i];
        if (c == '/' || c == '\\') {
            safe[i] = '_';
        } else if (c == '.' && ((i + 1 < safe.size() && safe[i + 1] == '.') ||
                                (i > 0 && (stem[i - 1] == '.')))) {
            safe[i] = '_';
        }
    }
    return safe;
}

std::string log_file_name(const char* service_name) {
    ServiceNameParts parts = split_service_name(service_name);
    return "qlx770_varp.io." + file_name_safe(parts.stem) + "." + std::to_string(parts.number) +
           ".log";
}

// A set-up that fails leaves logging off without a word to anyone, so the
// OS's reason goes no further than here.
void make_directory(const std::string& path) {
    std::string why;
    if (!platform::make_private_directory(path, why))
        throw std::runtime_error("failed to create logging directory");
}

// <temp>/.QZ, made or accepted. In a temporary directory that users share
// (/tmp with TMPDIR unset) ".QZ" belongs to whoever made it first, and every
// other user would get no log at all; such a user gets ".QZ-<uid>" instead,
// held to the same checks. Every other refusal stands: a link, a file, or a
// directory of one's own that others may write is what a planted or spoilt
// entry looks like, and going round it would hide that.
std::string make_qz_directory(const std::string& temp) {
    std::string path = temp + ".QZ";
    std::string why;
    bool owned_by_another_user = false;
    bool made = platform::make_private_directory(path, why, &owned_by_another_user);
    std::string user;
    if (!made && owned_by_another_user && platform::user_id_text(user)) {
        path += "-" + user;
        made = platform::make_private_directory(path, why);
    }
    if (!made) throw std::runtime_error("failed to create logging directory");
    return path;
}

// Builds the logger; throws whatever goes wrong, and then nothing has been
// created but possibly the directories.
BRQ_Logger* set_up(const char* name) {
    bool enabled = true;
    uint32_t mask = BRQ_Logger::MASK_ERROR;
    std::string value;
    if (platform::environment_variable("BRQ_LOG_ENABLE", value))
        enabled = uString::ToBoolean(value.c_str());
    if (platform::environment_variable("BRQ_LOG_MASK", value))
        mask = static_cast<uint32_t>(uString::ToNumeric(value.c_str()));

    std::string file_name = log_file_name(name);

    std::string temp;
    if (!platform::temp_directory(temp)) throw std::runtime_error("Couldn't get temp path\n");
    const char separator = platform::path_separator();
    std::string path = make_qz_directory(temp);
    path += separator;
    path += "emulation";
    make_directory(path);
    path += separator;
    path += file_name;

    // The file must be ours to write: a planted link at its name is refused
    // here (the open never follows one), and then there is no logger at all
    // rather than one whose lines vanish.
    std::FILE* probe = platform::open_shared_file(path.c_str(), "a");
    if (!probe) throw std::runtime_error("failed to open log file");
    std::fclose(probe);

    BRQ_Logger* logger = new BRQ_Logger(&log_file_connection(), BRQ_Logger::kRecordSize);
    const std::string* kept_path = new (std::nothrow) std::string(path);
    logger->Open(path.c_str(), -1);
    logger->SetEnabled(enabled);
    logger->SetMask(mask);
    if (kept_path) the_log_path.store(kept_path, std::memory_order_release);
    return logger;
}
}  // namespace

namespace {
// The first named call's work, kept out of line: every message-environment
// operation calls GetLogger, and its usual path is one load and a test.
[[gnu::noinline]] BRQ_Logger* set_up_once(const char* name) {
    uMutex& mutex = the_setup_mutex();
    // Someone is setting up: logging must never make a caller wait, so the
    // test and the taking are one step.
    if (!mutex.TryLock()) return &dummy_logger();
    BRQ_Logger* current = detail::installed_logger.load(std::memory_order_acquire);
    if (!current) {
        try {
            current = set_up(name);
        } catch (...) {
            current = &dummy_logger();
        }
        detail::installed_logger.store(current, std::memory_order_release);
    }
    mutex.Unlock();
    return current;
}
}  // namespace

BRQ_Logger* GetLogger(const char* name) {
    BRQ_Logger* current = detail::installed_logger.load(std::memory_order_acquire);
    if (current) return current;
    // Without a name nothing is decided yet: a later named call still sets up.
    if (!name) return &dummy_logger();
    return set_up_once(name);
}

uMutex& logger_setup_mutex() { return the_setup_mutex(); }

const char* log_file_path() {
    const std::string* path = the_log_path.load(std::memory_order_acquire);
    return path ? path->c_str() : "";
}

}}  // namespace QZ_VRN::BRQ
