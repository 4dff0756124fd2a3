// A stand-in adapter library. Built several times with different FAKE_*
// switches, so each copy exports a different set of entry points. Every
// call is written into a journal the test reads through fake_journal();
// fake_answer() makes one entry point return a chosen code, and the
// observer is told when the library is unloaded.
//
// Plain C style on purpose: no standard-library templates, which could
// pin the library in memory and keep dlclose from really unloading it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(FAKE_STRICT) && defined(_WIN32)
#include "platform/win32/windows_api.h"
// Must stay a string literal, because BRQ_Get_Error joins it to its message at compile time.
#define FAKE_PROBE_FILE "./qlx770_io.dll"
#elif defined(FAKE_STRICT)
#include <dlfcn.h>
// The "./" makes dlopen take this as a path from the working directory instead of searching the
// library directories.
#define FAKE_PROBE_FILE "./qlx770_io.so"
#endif

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so that they can be looked up by their plain text.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#define FAKE_CALL __cdecl
#else
// Default visibility exports the function even when the library is compiled with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_CALL
#endif

// The event text is a string literal inside this library, so a callback that wants to keep it
// after the unload must copy it.
typedef void (*fake_observer_fn)(const char* event);

namespace {
// Zero-initialised, so fake_journal() returns an empty string before the first call. Entries are
// only appended.
char journal[8192];
// Index of the terminating zero, where the next entry starts. It stays at 8191 or below.
size_t journal_length = 0;
// Null until a test sets it. The callback must remain callable until the library is unloaded,
// since the last event is sent from there.
fake_observer_fn observer = nullptr;

// The name is stored here and not pointed to, so the string given to fake_answer() may disappear
// afterwards. It holds 39 characters and a terminator.
struct Answer {
    char name[40];
    int32_t code;
};
Answer answers[16];
int answer_count = 0;
// Shared by Open and Create, so handles are unique across both: 100, 101, 102 in order of success.
// A refused call uses up no number.
[[maybe_unused]] uint32_t next_handle = 100;  // not in every variant
// Written by answer() on each chosen failure and never cleared, so it holds the most recent one.
char last_error[128] = "";

void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // At least 1, because journal_length never passes the last byte.
    size_t room = sizeof journal - journal_length;
    int written = std::vsnprintf(journal + journal_length, room, format, args);
    va_end(args);
    // vsnprintf returns the length the text would have needed, not what it stored. With 2 bytes of
    // room and an 11-character entry it returns 11 but stores one character, so the length may
    // advance only by room - 1. Adding 11 would put it past the end of the array, and the next
    // room would wrap to a huge value.
    if (written > 0)
        journal_length += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
}

// The code chosen for this entry point (0 unless the test asked for one);
// a failure leaves a text for BRQ_Get_Error.
int32_t answer(const char* name) {
    for (int i = 0; i < answer_count; ++i)
        if (std::strcmp(answers[i].name, name) == 0) {
            // A chosen 0 counts as success and leaves the earlier text alone.
            if (answers[i].code != 0)
                std::snprintf(last_error, sizeof last_error, "%s failed with %d", name,
                              static_cast<int>(answers[i].code));
            return answers[i].code;
        }
    return 0;
}

// The static object below has its destructor run when the library is really unloaded, or at
// process exit if it never is. That makes the "unload" event proof that no reference was left.
struct UnloadWatch {
    ~UnloadWatch() {
        // observer is a plain pointer without a destructor, so it can still be read during this
        // teardown.
        if (observer) observer("unload");
    }
} unload_watch;
}  // namespace

// ---- controls for the tests
FAKE_EXPORT const char* FAKE_CALL fake_journal(void) { return journal; }
FAKE_EXPORT void FAKE_CALL fake_answer(const char* name, int32_t code) {
    // A name that is already listed gets its new code in place, so the last choice counts and the
    // table does not grow.
    for (int i = 0; i < answer_count; ++i)
        if (std::strcmp(answers[i].name, name) == 0) {
            answers[i].code = code;
            return;
        }
    // The table holds 16 different names; a further one is ignored.
    if (answer_count == 16) return;
    std::snprintf(answers[answer_count].name, sizeof answers[0].name, "%s", name);
    answers[answer_count++].code = code;
}
// Null switches the notifications off again.
FAKE_EXPORT void FAKE_CALL fake_observe(fake_observer_fn callback) { observer = callback; }

// ---- the entry points
#if defined(FAKE_OPEN)
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Open(const char* location, const char* adapter,
                                          uint32_t* h) {
    int32_t code = answer("BRQ_IO_Open");
    // The handle is written only on success; after a refusal the caller's variable keeps its old
    // value.
    if (code == 0) *h = next_handle++;
    // Null strings are replaced because printing a null pointer with %s is undefined.
    note("Open(%s,%s)=%d;", location ? location : "(null)", adapter ? adapter : "(null)",
         static_cast<int>(code));
    // Sent for refused opens too, since it does not depend on the code.
    if (observer) observer("open");
    return code;
}
#endif

#if defined(FAKE_ERROR)
FAKE_EXPORT const char* FAKE_CALL BRQ_Get_Error(void) {
    note("Get_Error;");
    // Points into this library's own buffer: the content changes with the next chosen failure, and
    // the pointer is dead after the unload.
    return last_error;
}
#endif

#if defined(FAKE_SEND_V1)
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Send(uint32_t h, uint32_t peer, uint32_t type,
                                          const void* buffer, uint32_t length) {
    // The precision in %.*s stops the read after length bytes, so the buffer needs no terminator:
    // "abcd" with length 4 is printed as "abcd".
    note("Send(%u,%u,%u,%.*s,%u);", h, peer, type, static_cast<int>(length),
         static_cast<const char*>(buffer), length);
    return answer("BRQ_IO_Send");
}
#endif

#if defined(FAKE_SEND_V2)
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Send_V2(uint32_t h, uint32_t peer, uint32_t type,
                                             const void* buffer, uint32_t length,
                                             uint32_t* sent) {
    note("Send_V2(%u,%u,%u,%.*s,%u);", h, peer, type, static_cast<int>(length),
         static_cast<const char*>(buffer), length);
    int32_t code = answer("BRQ_IO_Send_V2");
    // A length of 4 reports 3, which the caller could not have worked out by itself. A failure
    // reports 0.
    if (sent) *sent = code == 0 ? length - 1 : 0;  // a count only this entry point gives
    return code;
}
#endif

#if defined(FAKE_REST)
namespace {
// Static storage, so the pointer handed out by BRQ_IO_Get_State stays valid as long as the library
// is loaded.
uint32_t state_block[4] = {0x0FACE0FFu, 0, 0, 0};
}
FAKE_EXPORT const char* FAKE_CALL BRQ_Get_Version(void) { return "fake version 1"; }
// Different from the 3 that the proxy gives when this entry point is missing, so a test can tell
// the two apart.
FAKE_EXPORT int32_t FAKE_CALL BRQ_Get_Status(void) { return 42; }
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Create(uint32_t first, uint32_t second, uint32_t* h) {
    int32_t code = answer("BRQ_IO_Create");
    // Takes from the same counter as Open, but sends no event to the observer.
    if (code == 0) *h = next_handle++;
    note("Create(%u,%u)=%d;", first, second, static_cast<int>(code));
    return code;
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Close(uint32_t h) {
    note("Close(%u);", h);
    // Sent before the answer is looked up, so a close that is made to fail is reported as well.
    // The handle is only journaled, not checked.
    if (observer) observer("close");
    return answer("BRQ_IO_Close");
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Receive_Ready(uint32_t h, uint32_t value) {
    note("Receive_Ready(%u,%u);", h, value);
    return answer("BRQ_IO_Receive_Ready");
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Receive(uint32_t h, uint32_t* sender, uint32_t* type,
                                             void* buffer, uint32_t capacity, uint32_t* length,
                                             int32_t timeout_ms) {
    note("Receive(%u,%u,%d);", h, capacity, static_cast<int>(timeout_ms));
    int32_t code = answer("BRQ_IO_Receive");
    // A chosen failure skips this block, so the caller's variables stay as they were.
    if (code == 0 && capacity >= 3) {
        *sender = 5;
        *type = 6;
        std::memcpy(buffer, "abc", 3);
        *length = 3;
    }
    return code;
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Local_Id(uint32_t h, uint32_t* id) {
    note("Local_Id(%u);", h);
    *id = 77;
    // The id was written before this, so a chosen failure still delivers 77, unlike Receive.
    return answer("BRQ_IO_Local_Id");
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Get_State(uint32_t h, void** block) {
    note("Get_State(%u);", h);
    *block = state_block;
    // The chosen code serves as the state here, while the block is handed out whatever the code
    // is.
    return answer("BRQ_IO_Get_State");
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Get_Feature_Array(uint32_t h, void* buffer,
                                                       uint32_t capacity, uint32_t* count) {
    note("Get_Feature_Array(%u,%u);", h, capacity);
    uint32_t word = 0x12345678u;
    // The capacity is in bytes; one word is stored when it fits, and the count is then its size,
    // 4. Copying by memcpy puts no alignment demand on the buffer.
    if (capacity >= 4) {
        std::memcpy(buffer, &word, 4);
        *count = 4;
    }
    return answer("BRQ_IO_Get_Feature_Array");
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Load_Application(uint32_t h, const char* path,
                                                      uint32_t feature) {
    note("Load_Application(%u,%s,%x);", h, path ? path : "(null)", feature);
    return answer("BRQ_IO_Load_Application");
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Get_Firmware_Version(uint32_t h, char* text) {
    note("Get_Firmware_Version(%u);", h);
    // Needs 18 bytes in the caller's buffer, 17 characters and the terminator; the entry point has
    // no capacity parameter to check against.
    std::strcpy(text, "fake firmware 2.5");
    return answer("BRQ_IO_Get_Firmware_Version");
}
#endif

#if defined(FAKE_STRICT)
// A real adapter is free to write every out value it is given without
// looking at the pointer first: this one does exactly that, then hands the
// call on to the simulated probe, so a whole session runs through it. A
// null out-pointer anywhere crashes it.
namespace {
// Relative to the working directory (bin): the same instance the test
// steers by name. Kept loaded for the rest of the process.
void* probe_symbol(const char* name) {
#if defined(_WIN32)
    // A static local is set on the first call only, so the probe is loaded once and a failed load
    // is not tried again.
    static HMODULE probe = LoadLibraryA(FAKE_PROBE_FILE);
    return probe ? reinterpret_cast<void*>(GetProcAddress(probe, name)) : nullptr;
#else
    // RTLD_NOW resolves all symbols at once, so a probe with an unresolved function fails here and
    // not in the middle of a session.
    static void* probe = dlopen(FAKE_PROBE_FILE, RTLD_NOW);
    return probe ? dlsym(probe, name) : nullptr;
#endif
}

// Written through out pointers before forwarding. If the test chose a code or the probe leaves the
// value alone, the caller sees 0xDEADBEEF instead of a plausible number.
const uint32_t POISON = 0xDEADBEEFu;
}  // namespace

// Each forwarder: the code the test chose, else the probe's entry point of
// the same name, or -1 without a probe.
#define FAKE_FORWARD(type, name, ...)                                            \
    type probe = reinterpret_cast<type>(probe_symbol(#name));                    \
    note(#name ";");                                                             \
    if (int32_t chosen = answer(#name)) return chosen;                           \
    return probe ? probe(__VA_ARGS__) : -1

// These types must match the probe's exports exactly: the symbol arrives as an untyped address and
// the cast checks nothing, so a wrong parameter would only show when the call is made.
typedef const char*(FAKE_CALL* text_fn)(void);
typedef int32_t(FAKE_CALL* status_fn)(void);
typedef int32_t(FAKE_CALL* create_fn)(uint32_t, uint32_t, uint32_t*);
typedef int32_t(FAKE_CALL* open_fn)(const char*, const char*, uint32_t*);
typedef int32_t(FAKE_CALL* close_fn)(uint32_t);
typedef int32_t(FAKE_CALL* send_fn)(uint32_t, uint32_t, uint32_t, const void*, uint32_t);
typedef int32_t(FAKE_CALL* send_v2_fn)(uint32_t, uint32_t, uint32_t, const void*, uint32_t,
                                       uint32_t*);
typedef int32_t(FAKE_CALL* ready_fn)(uint32_t, uint32_t);
typedef int32_t(FAKE_CALL* receive_fn)(uint32_t, uint32_t*, uint32_t*, void*, uint32_t, uint32_t*,
                                       int32_t);
typedef int32_t(FAKE_CALL* local_id_fn)(uint32_t, uint32_t*);
typedef int32_t(FAKE_CALL* state_fn)(uint32_t, void**);
typedef int32_t(FAKE_CALL* features_fn)(uint32_t, void*, uint32_t, uint32_t*);
typedef int32_t(FAKE_CALL* load_fn)(uint32_t, const char*, uint32_t);
typedef int32_t(FAKE_CALL* version_fn)(uint32_t, char*);

// Neither journaled nor open to a chosen answer, as there is no result code to replace.
FAKE_EXPORT const char* FAKE_CALL BRQ_Get_Version(void) {
    text_fn probe = reinterpret_cast<text_fn>(probe_symbol("BRQ_Get_Version"));
    return probe ? probe() : "no probe";
}
// Writes no journal entry and returns the probe's text. The text that answer() leaves in
// last_error for a chosen code is not read here.
FAKE_EXPORT const char* FAKE_CALL BRQ_Get_Error(void) {
    text_fn probe = reinterpret_cast<text_fn>(probe_symbol("BRQ_Get_Error"));
    return probe ? probe() : "no probe: " FAKE_PROBE_FILE " did not load";
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_Get_Status(void) {
    // Expands to the probe lookup, the note "BRQ_Get_Status;", the chosen code if it is not 0, and
    // finally probe(). The macro ends in a return, so nothing may follow it in a function.
    FAKE_FORWARD(status_fn, BRQ_Get_Status);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Create(uint32_t first, uint32_t second, uint32_t* h) {
    *h = POISON;
    // With a chosen code such as -4 the macro returns before the probe is called, and the handle
    // keeps the placeholder.
    FAKE_FORWARD(create_fn, BRQ_IO_Create, first, second, h);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Open(const char* location, const char* adapter,
                                          uint32_t* h) {
    *h = POISON;
    FAKE_FORWARD(open_fn, BRQ_IO_Open, location, adapter, h);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Close(uint32_t h) { FAKE_FORWARD(close_fn, BRQ_IO_Close, h); }
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Send(uint32_t h, uint32_t peer, uint32_t type,
                                          const void* buffer, uint32_t length) {
    // There is no out pointer here, so nothing is written before the forwarding.
    FAKE_FORWARD(send_fn, BRQ_IO_Send, h, peer, type, buffer, length);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Send_V2(uint32_t h, uint32_t peer, uint32_t type,
                                             const void* buffer, uint32_t length,
                                             uint32_t* sent) {
    *sent = POISON;
    // The probe receives the same pointer and may overwrite the placeholder with its real count.
    FAKE_FORWARD(send_v2_fn, BRQ_IO_Send_V2, h, peer, type, buffer, length, sent);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Receive_Ready(uint32_t h, uint32_t value) {
    FAKE_FORWARD(ready_fn, BRQ_IO_Receive_Ready, h, value);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Receive(uint32_t h, uint32_t* sender, uint32_t* type,
                                             void* buffer, uint32_t capacity, uint32_t* length,
                                             int32_t timeout_ms) {
    *sender = POISON;
    *type = POISON;
    *length = 0;
    // The length was set to 0 and not to the placeholder, so a caller that reads it after a
    // failure finds no bytes to process.
    FAKE_FORWARD(receive_fn, BRQ_IO_Receive, h, sender, type, buffer, capacity, length,
                 timeout_ms);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Local_Id(uint32_t h, uint32_t* id) {
    *id = POISON;
    FAKE_FORWARD(local_id_fn, BRQ_IO_Local_Id, h, id);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Get_State(uint32_t h, void** block) {
    *block = nullptr;
    // The block starts as null, since a placeholder address would be followed by a caller and not
    // just compared.
    FAKE_FORWARD(state_fn, BRQ_IO_Get_State, h, block);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Get_Feature_Array(uint32_t h, void* buffer,
                                                       uint32_t capacity, uint32_t* count) {
    *count = POISON;
    FAKE_FORWARD(features_fn, BRQ_IO_Get_Feature_Array, h, buffer, capacity, count);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Load_Application(uint32_t h, const char* path,
                                                      uint32_t feature) {
    FAKE_FORWARD(load_fn, BRQ_IO_Load_Application, h, path, feature);
}
FAKE_EXPORT int32_t FAKE_CALL BRQ_IO_Get_Firmware_Version(uint32_t h, char* text) {
    // Gives the caller a valid empty string if the probe fails or is absent. It is also the write
    // that a null pointer would not survive.
    text[0] = '\0';
    FAKE_FORWARD(version_fn, BRQ_IO_Get_Firmware_Version, h, text);
}
#undef FAKE_FORWARD
#endif
