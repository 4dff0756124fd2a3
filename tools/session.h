// Connecting to a probe through the library and telling the user exactly
// why a connect failed.
#ifndef QLX_CONSOLE_SESSION_H
#define QLX_CONSOLE_SESSION_H

#include <string>
#include <vector>

#include "library_api.h"

namespace qlx_console {

// What the user asked to connect to: a device number (EMU_connect) or an
// emulator name and main name (EMU_connect_named).
struct ConnectTarget {
    bool by_device = true;
    int32_t device = 0;
    std::string emuname;
    std::string mainname;
};

// The emulator name EMU_connect forms for a device number: \\.\QLX770<n>.
std::string device_emulator_name(int32_t device);
// The service name the library composes: lower-cased stem of the main name
// (cut at ".out"), a colon, the lower-cased emulator name after the stem.
// False when the stem does not occur in the emulator name.
bool compose_service_name(const std::string& emuname, const std::string& mainname,
                          std::string& service);
// The emulator and main name actually used for a target.
void target_names(const ConnectTarget& target, std::string& emuname, std::string& mainname);

// The adapter library the library's load of <stem>_io.so / <stem>_io.dll
// takes (see qlx_os::adapter_library_location); when there is none, the
// places looked in.
std::string adapter_library_path(const LibraryApi& api, const std::string& service);
bool adapter_library_found(const LibraryApi& api, const std::string& service, std::string& where);
// The image files the library tries, in order: <stem>.bin,
// <stem cut at "4xx">4xx.bin, qlx4xx.bin, all in the library's directory.
std::vector<std::string> firmware_image_candidates(const LibraryApi& api,
                                                   const std::string& service);
// The first candidate that exists; empty when none does.
std::string firmware_image_path(const LibraryApi& api, const std::string& service);

struct Session {
    ConnectTarget target;
    std::string emuname;
    std::string mainname;
    std::string service;
    EmuConnection connection{0xFFFF, 0, 0, nullptr};
    bool connected = false;
};

// Connects with EMU_connect_named_ex and the names of the target. On
// failure prints the library's lines once and the diagnosis, and returns
// EXIT_CONNECT or EXIT_FIRMWARE_GATE (EXIT_LIBRARY when the library cannot
// be loaded, EXIT_USAGE when the names do not fit); EXIT_OK when connected.
int connect_session(const ConnectTarget& target, Session& session);
void disconnect_session(Session& session);

// Reads the firmware version text (EMU_get_property "firmware_version").
bool firmware_version(Session& session, std::string& text);
// Packs the version after the text's last space the way the gate does;
// false when the text has no space.
bool packed_firmware_version(const std::string& text, uint32_t& packed);

// Exact case-insensitive helpers for names.
std::string lower_ascii(const std::string& text);
bool file_exists(const std::string& path);

}  // namespace qlx_console

#endif
