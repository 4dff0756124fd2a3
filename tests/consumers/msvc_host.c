/*
 * A host built for the MSVC ABI (clang --target=i686-pc-windows-msvc,
 * freestanding: no C runtime, output through WriteFile), linked with lld-link
 * against the installed qlx4xx_varp.lib. It calls every export that returns
 * a record by value and makes calls through them: a Microsoft-built caller
 * passes the hidden result pointer and expects it popped by the callee, and
 * reads the 12-byte record where the MinGW-built DLL wrote it.
 */
#include "qlx4xx_varp.h"

/* The few Win32 declarations needed are written out here, so no Windows header has to be included. */
typedef void* HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, uint32_t size,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(uint32_t code);

/* The cast wraps -11 to 0xFFFFFFF5, the unsigned form in which GetStdHandle takes it. */
#define STD_OUTPUT_HANDLE ((uint32_t)-11)

static int failures;

static void write_text(const char* text) {
    uint32_t length = 0;
    /* WriteFile requires a place for the written count when no overlapped structure is passed,
       even though the count is not used here. */
    uint32_t written = 0;
    while (text[length]) ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void write_number(uint32_t value) {
    /* Ten digits hold the largest 32-bit value, 4294967295, and the eleventh byte is the
       terminator. Digits are filled in from the end: 42 puts '2' at index 9 and '4' at 8, and
       printing starts at 8. The do loop runs once even for 0, which therefore prints as "0". */
    char digits[11];
    int at = 10;
    digits[at] = 0;
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value && at > 0);
    write_text(digits + at);
}

static void check(int ok, const char* what) {
    write_text(ok ? "  ok      " : "  FAILED  ");
    write_text(what);
    write_text("\r\n");
    if (!ok) ++failures;
}

/* The echo object's method 0 answers the u32 it was given. */
static void check_echo(EmuConnection* echo, uint32_t value, const char* what) {
    /* Starts at 0, which neither caller sends, so an answer that was never written cannot pass. */
    uint32_t answer = 0;
    uint32_t status = clnt_call(echo, 0, xdr_u_int, &value, xdr_u_int, &answer, 25);
    check(status == RPC_OK && answer == value, what);
}

/* The entry point itself, with no runtime beneath it to return to, so it must end in ExitProcess.
   The three connects below share one service and each adds a reference, which the three
   disconnects at the end give back. */
void mainCRTStartup(void) {
    EmuConnection by_number = EMU_connect(3);
    check(sizeof(EmuConnection) == 12, "the record is 12 bytes");
    check(by_number.id == 0 && by_number.sid == 0 && by_number.handle != 0,
          "EMU_connect(3) returns an open record by value");

    EmuConnection by_name = EMU_connect_named("\\\\.\\QLX7703", "qlx770.out");
    check(by_name.id == 0 && by_name.handle == by_number.handle,
          "EMU_connect_named returns the same service by value");

    EmuConnection by_name_ex;
    /* Filled with values a successful connect must replace: handle 0 cannot match by_number, whose
       handle was checked to be nonzero. */
    by_name_ex.id = 0xFFFF;
    by_name_ex.handle = 0;
    check(EMU_connect_named_ex("\\\\.\\QLX7703", "qlx770.out", &by_name_ex) == 0 &&
              by_name_ex.handle == by_number.handle,
          "EMU_connect_named_ex fills the caller's record");

    EmuConnection echo = EMU_load_interface("echo", &by_number, 0);
    check(echo.id != 0xFFFF && echo.pid == by_number.pid && echo.handle == by_number.handle,
          "EMU_load_interface returns the echo object's record by value");
    check_echo(&echo, 0x12345678u, "clnt_call through that record");

    EmuConnection missing = EMU_load_interface("no_such_interface", &by_number, 0);
    check(missing.id == 0xFFFF, "EMU_load_interface of an unknown name gives id 0xFFFF");

    EmuConnection local = EMU_local_interface("varpconnection", &by_number);
    check(local.id == 0 && local.pid == by_number.pid && local.handle == EMU_LOCAL_HANDLE,
          "EMU_local_interface returns the local record by value");

    EmuConnection* created = clnt_create("echo");
    check(created != 0 && created->id == echo.id, "clnt_create gives the echo object's id");
    if (created) {
        /* clnt_create was given only a name, so the record must take its pid, sid and handle from
           the open connection before a call can go through it. */
        created->pid = by_number.pid;
        created->sid = by_number.sid;
        created->handle = by_number.handle;
        check_echo(created, 7, "clnt_call through clnt_create's record");
        clnt_destroy(created);
    }

    char version[128];
    /* Emptied first, so that a nonempty string afterwards shows that the property was written. */
    version[0] = 0;
    check(EMU_get_property("firmware_version", version, &by_number) == 0 && version[0] != 0,
          "EMU_get_property reads the firmware version");

    /* A disconnect answers 2 while other references remain and 3 when it closes the service, so
       these checks depend on the number of connects above. The calls that use the shared handle
       must come before the last one. */
    check(EMU_disconnect(&by_name_ex) == 2, "the first of three disconnects leaves references");
    check(EMU_disconnect(&by_name) == 2, "so does the second");
    check(EMU_disconnect(&by_number) == 3, "the third closes the service");

    write_text("msvc_host: ");
    if (failures) {
        write_number((uint32_t)failures);
        write_text(" FAILED\r\n");
    } else {
        write_text("ok\r\n");
    }
    /* The exit code is 1 for any number of failures; the count itself appears only in the text. */
    ExitProcess(failures ? 1u : 0u);
}
