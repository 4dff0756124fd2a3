// Writes the seed corpora of the fuzz targets from a real session with the
// simulated probe. Run once from the fuzz build:
//   fuzz_corpus_generator <tree>/fuzz/corpus
// The output is kept in the tree; rerun it only when the wire format changes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qlx4xx_varp.h"
#include "qlx770_sim.h"
#include "receive_session.h"
#include "xdr_fuzz_shapes.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string root;
int written = 0;

void write_seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string path = root + "/" + target + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s (does %s/%s exist?)\n", path.c_str(), root.c_str(),
                     target.c_str());
        return;
    }
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ++written;
}

Bytes text_bytes(const char* text) { return Bytes(text, text + std::strlen(text)); }

Bytes received(uint32_t index) {
    qsim_message_info info = {};
    Bytes buffer(70000);
    qsim_received_message(index, &info, buffer.data(), static_cast<uint32_t>(buffer.size()));
    buffer.resize(info.length < buffer.size() ? info.length : buffer.size());
    return buffer;
}

// Real traffic: everything the probe hands the host during a few calls of
// each kind, probe calls to the host's objects included.
void receive_seeds() {
    if (!receive_fuzz::open_session()) return;
    qsim_set_recording(1);
    const uint32_t first = qsim_received_count();
    EmuConnection c = receive_fuzz::session_record();

    EmuConnection echo = c;
    echo.id = 2;
    uint32_t word = 0x12345678, word_back = 0;
    clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &word_back, 25);
    char text[] = "kelpo";
    char* sent = text;
    char* answer = nullptr;
    clnt_call(&echo, 1, xdr_wrapstring, &sent, xdr_wrapstring, &answer, 25);
    clnt_freeresult(xdr_wrapstring, &answer);

    EmuConnection arith = c;
    arith.id = 3;
    int32_t pair[2] = {7, 0};
    struct Pair {
        static int32_t QLX_CALL xdr(XdrStream* s, void* o) {
            int32_t* p = static_cast<int32_t*>(o);
            return xdr_int(s, p) && xdr_int(s, p + 1);
        }
    };
    int32_t quotient = 0;
    clnt_call(&arith, 1, Pair::xdr, pair, xdr_int, &quotient, 25);  // status 4: b is 0
    EMU_load_interface("echo", &c, 0);
    EMU_load_interface("no such interface", &c, 0);

    // The probe's "caller" object calls host object 1 (fuzz_host) method
    // 0 with XDR arguments, and the host's connection service (object 0).
    struct CallerArgs {
        uint32_t object, method, await;
        uint32_t length;
        uint8_t* bytes;
        static int32_t QLX_CALL xdr(XdrStream* s, void* o) {
            CallerArgs* a = static_cast<CallerArgs*>(o);
            return xdr_u_int(s, &a->object) && xdr_u_int(s, &a->method) &&
                   xdr_u_int(s, &a->await) && xdr_bytes(s, &a->bytes, &a->length, 1024);
        }
    };
    struct CallerResult {
        uint32_t status;
        uint32_t length;
        uint8_t* bytes;
        static int32_t QLX_CALL xdr(XdrStream* s, void* o) {
            CallerResult* r = static_cast<CallerResult*>(o);
            return xdr_u_int(s, &r->status) && xdr_bytes(s, &r->bytes, &r->length, 1024);
        }
    };
    // fuzz_host method 0 arguments: "name", 3 bytes, two words.
    uint8_t mixed[] = {0, 0, 0, 4, 'n', 'a', 'm', 'e', 0, 0, 0, 3, 1, 2, 3, 0,
                       0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 10};
    uint8_t lookup[] = {0, 0, 0, 5, 'k', 'e', 'l', 'p', 'o', 0, 0, 0, 0, 0, 0, 0};
    uint8_t reference[] = {0, 0, 0, 2};
    EmuConnection caller = c;
    caller.id = 4;
    const struct {
        uint32_t object, method, await;
        uint8_t* bytes;
        uint32_t length;
    } calls[] = {
        {1, 0, 1, mixed, sizeof mixed},
        {1, 1, 1, reference, sizeof reference},
        {1, 2, 1, nullptr, 0},
        {1, 3, 0, reference, sizeof reference},
        {1, 4, 1, reference, sizeof reference},
        {0, 2, 1, lookup, sizeof lookup},
        {25, 0, 1, nullptr, 0},
        {1, 9, 1, nullptr, 0},
    };
    for (const auto& call : calls) {
        CallerArgs a = {call.object, call.method, call.await, call.length, call.bytes};
        CallerResult r = {};
        clnt_call(&caller, 0, CallerArgs::xdr, &a, CallerResult::xdr, &r, 25);
        clnt_freeresult(CallerResult::xdr, &r);
    }
    // Channel data echoed by the probe.
    vexa_send_data(c.handle, 0, 1, 2, 3, 5, "hello");
    const uint32_t last = qsim_received_count();

    // Drains the echo so that it lands in the records too.
    vexa_reset(c.handle, 0);

    std::vector<Bytes> all;
    for (uint32_t i = first; i < last; ++i) {
        Bytes m = received(i);
        all.push_back(m);
        char name[64];
        std::snprintf(name, sizeof name, "probe_message_%02u", i - first);
        write_seed("receive", name, receive_fuzz::join_messages({m}));
    }
    // Traffic of one caller exchange as one input: the probe's calls to the
    // host followed by the replies.
    write_seed("receive", "session_all", receive_fuzz::join_messages(all));
    qsim_set_recording(0);

    // Reply bodies are XDR data too: behind the 8-byte header.
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].size() <= 8) continue;
        for (const char* shape : {"wrapstring", "bytes_unbounded", "array_of_words", "netobj"}) {
            for (uint32_t s = 0; s < xdr_fuzz::shape_count(); ++s) {
                if (std::strcmp(xdr_fuzz::shape_name(s), shape) != 0) continue;
                Bytes input(all[i].begin() + 8, all[i].end());
                input.insert(input.begin(), static_cast<uint8_t>(s << 1));
                char name[96];
                std::snprintf(name, sizeof name, "probe_body_%02zu_%s", i, shape);
                write_seed("xdr_decode", name, input);
            }
        }
    }
}

void xdr_seeds() {
    for (uint32_t s = 0; s < xdr_fuzz::shape_count(); ++s) {
        for (bool little : {false, true}) {
            std::string name = std::string("example_") + xdr_fuzz::shape_name(s) +
                               (little ? "_lsb_first" : "_msb_first");
            write_seed("xdr_decode", name, xdr_fuzz::example_input(s, little));
        }
    }
}

void text_seeds() {
    const char* versions[] = {"QLX770 firmware 1.0.0.6", "QLX770 firmware 1.0.0.5",
                              "1.0.0.6",                 "fw 1.2",
                              "fw 1.256.0.5",            "fw 0x1.0.0.6",
                              "QLX770 old firmware 01.00.00.07", "fw 1.0.0.6.7.8"};
    int n = 0;
    for (const char* v : versions) write_seed("version_text", "version_" + std::to_string(n++), text_bytes(v));
    const char* settings[] = {"true", "TRUE", "False", "1", "0x3", "017", "-1", " +7",
                              "0xFFFFFFFF", "99999999999", "maybe", ""};
    n = 0;
    for (const char* v : settings) write_seed("log_settings", "setting_" + std::to_string(n++), text_bytes(v));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    xdr_seeds();
    text_seeds();
    receive_seeds();
    std::printf("%d seed files written under %s\n", written, root.c_str());
    return written > 0 ? 0 : 1;
}
