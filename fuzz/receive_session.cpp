/*
 * Plays fuzzer bytes as probe messages into the host's receive path. run_input opens the one
 * session on first use, queues the input's pieces, then makes an echo call, and the wait for its
 * reply is what takes them from the queue. Pieces that form calls to the host reach the handlers
 * in fuzz_procedures, which answer with pointers to static objects, because a result is encoded
 * after its handler has returned. The connection in record outlives an input, so the queue is
 * cleared at the end.
 */
#include "receive_session.h"

#include <cstdio>
#include <cstring>

#include "qlx770_sim.h"

namespace receive_fuzz {
namespace {

EmuConnection record = {0xFFFF, 0, 0, nullptr};
bool opened = false;
bool open_result = false;

struct Mixed {
    char* name;
    uint8_t* bytes;
    uint32_t length;
    uint32_t* words;
    uint32_t count;
};

int32_t QLX_CALL xdr_mixed(XdrStream* s, void* o) {
    Mixed* m = static_cast<Mixed*>(o);
    return xdr_wrapstring(s, &m->name) && xdr_bytes(s, &m->bytes, &m->length, 1024) &&
           xdr_array(s, reinterpret_cast<void**>(&m->words), &m->count, 64, 4, xdr_u_int);
}

uint32_t served_word = 0;
char served_text[] = "served";
char* served_string = served_text;

// The answer depends on both decoded lengths: 3 bytes and 2 words answer 5.
void* QLX_CALL answer_mixed(EmuConnection*, void* args) {
    Mixed* m = static_cast<Mixed*>(args);
    served_word = m->length + m->count;
    return &served_word;
}

EmuConnection served_reference;
void* QLX_CALL answer_reference(EmuConnection*, void* args) {
    std::memcpy(&served_reference, args, sizeof served_reference);
    return &served_reference;
}

void* QLX_CALL answer_string(EmuConnection*, void*) { return &served_string; }
void* QLX_CALL answer_nothing(EmuConnection*, void*) { return nullptr; }

// Calls out from inside a served call: the nested wait takes the rest of
// the fuzzer's messages.
uint32_t nested_result = 0;
// Changes id on a copy, since later calls start from record too. nested_result is zeroed first, so
// a call that decodes no result does not answer the previous value.
void* QLX_CALL answer_by_calling_out(EmuConnection*, void* args) {
    EmuConnection echo = record;
    echo.id = 2;
    uint32_t value = *static_cast<uint32_t*>(args);
    nested_result = 0;
    clnt_call(&echo, 0, xdr_u_int, &value, xdr_u_int, &nested_result, 25);
    return &nested_result;
}

QLX_PROCEDURE_TABLE(6) fuzz_procedures = {
    6,
    {
        {answer_mixed, xdr_mixed, sizeof(Mixed), xdr_u_int, 4},
        {answer_reference, xdr_HandleVarp, sizeof(EmuConnection), xdr_HandleVarp,
         sizeof(EmuConnection)},
        {answer_string, nullptr, 0, xdr_wrapstring, sizeof(char*)},
        {answer_nothing, xdr_u_int, 4, xdr_u_int, 4},
        {answer_by_calling_out, xdr_u_int, 4, xdr_u_int, 4},
        {answer_nothing, xdr_wrapstring, sizeof(char*), nullptr, 0},
    }};

// Both services share one table; the cast is needed because the six-row table has a type of its
// own.
ServiceDescriptor fuzz_services[] = {
    {reinterpret_cast<ProcedureTable*>(&fuzz_procedures), "fuzz_host", 0},
    {reinterpret_cast<ProcedureTable*>(&fuzz_procedures), "fuzz_host_2", 7},
};

}  // namespace

bool open_session() {
    if (opened) return open_result;
    // Set before connecting, so a failed attempt is remembered and not repeated.
    opened = true;
    qsim_set_recording(0);
    // The static layers have no process attach, so no default main name:
    // the names EMU_connect(3) would use, spelt out.
    record = EMU_connect_named("\\\\.\\QLX7703", "qlx770.out");
    open_result = record.id == 0 && svc_register(fuzz_services, 2) == 1;
    if (!open_result) std::fprintf(stderr, "receive fuzz: no session with the simulated probe\n");
    return open_result;
}

const EmuConnection& session_record() { return record; }

uint32_t run_input(const uint8_t* data, size_t size) {
    if (!open_session()) __builtin_trap();
    const uint32_t host_port = record.pid;
    size_t at = 0;
    while (at < size) {
        size_t length = 0;
        if (size - at >= 2) {
            // Bytes 05 01 give 0x0105, a message of 261 bytes.
            length = data[at] | size_t(data[at + 1]) << 8;
            at += 2;
        } else {
            length = size - at;
        }
        // A prefix may promise more than is left. A zero length queues an empty message, and the
        // two prefix bytes already passed keep the loop moving.
        if (length > size - at) length = size - at;
        qsim_queue_message(0, host_port, data + at, static_cast<uint32_t>(length));
        at += length;
    }
    // A string echoed by the probe: the reply, or whatever reply-shaped
    // message of the fuzzer's comes first, is decoded into an empty string.
    EmuConnection echo = record;
    echo.id = 2;
    char argument[] = "fuzz";
    char* sent = argument;
    char* answer = nullptr;
    const uint32_t status = clnt_call(&echo, 1, xdr_wrapstring, &sent, xdr_wrapstring, &answer, 25);
    // Done whatever the status, as a decode can fail after it has stored a string.
    clnt_freeresult(xdr_wrapstring, &answer);
    if (answer != nullptr) __builtin_trap();
    qsim_clear_queue(0);
    return status;
}

std::vector<uint8_t> join_messages(const std::vector<std::vector<uint8_t>>& messages) {
    std::vector<uint8_t> joined;
    for (const auto& m : messages) {
        // The prefix has 16 bits, so a message may hold at most 65535 bytes; 300 bytes are
        // announced as 2C 01.
        joined.push_back(static_cast<uint8_t>(m.size() & 0xFF));
        joined.push_back(static_cast<uint8_t>(m.size() >> 8));
        joined.insert(joined.end(), m.begin(), m.end());
    }
    return joined;
}

}  // namespace receive_fuzz
