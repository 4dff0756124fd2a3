// send, watch and reset: the probe's real-time data channel.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>

#include "console_output.h"
#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "json_report.h"
#include "session.h"
#include "wire_format.h"
#include "wire_tap.h"

namespace qlx_console {

// The numbers in this text are repeated from run_send, which passes 1, 65535 and the default 4096
// for --chunk, so a change there needs one here.
const char SEND_HELP[] =
    "usage: qlx_console send [connect options] (--file PATH | --text TEXT)\n"
    "                        [--chunk BYTES] [--values A,B,C] [--no-flow] [--keep]\n"
    "\n"
    "Sends a file or a text as data-channel data (vexa_send_data), in messages of\n"
    "at most BYTES payload bytes (default 4096, at most 65535), each carrying the\n"
    "three values A,B,C (default 0,0,0). First switches the probe's channel flow on\n"
    "(vexa_flow_control; --no-flow leaves it as it is). With the simulated probe it\n"
    "then shows what came back: the messages the probe queued for the host, with\n"
    "byte counts, and resets the channel so nothing stays queued (--keep leaves\n"
    "them queued). A real adapter gives no view of that.\n"
    "\n"
    "Examples:\n"
    "  qlx_console send --text \"hello channel\"\n"
    "  qlx_console send --file firmware.log --chunk 1024 --values 1,2,3\n";

// The defaults of 2 seconds and 250 milliseconds are arguments in run_watch and have to be changed
// in both places.
const char WATCH_HELP[] =
    "usage: qlx_console watch [connect options] [--for SECONDS] [--every MS]\n"
    "                         [--send TEXT]\n"
    "\n"
    "Switches the channel's flow on and, for SECONDS (default 2), shows what the\n"
    "probe does on the channel: every data, flow and reset event with byte counts\n"
    "and the number of messages it holds for the host, checked every MS\n"
    "milliseconds (default 250). With --send the tool also sends TEXT as channel\n"
    "data at every check, so there is traffic to watch. Flow is switched off at\n"
    "the end. Needs the simulated probe for the view; with a real adapter only\n"
    "the tool's own sends are shown.\n"
    "\n"
    "Examples:\n"
    "  qlx_console watch --send ping --for 1\n";

const char RESET_HELP[] =
    "usage: qlx_console reset [connect options]\n"
    "\n"
    "Resets the data channel (vexa_reset): sends the reset message and drains\n"
    "what the probe had queued for the host. With the simulated probe it shows\n"
    "how many messages were queued before and after.\n"
    "\n"
    "Examples:\n"
    "  qlx_console reset --device 1\n";

namespace {

// What send, watch and reset share for one run. open_channel fills it, id stays 0 until the
// connect has succeeded, and the command that got it closes the session with disconnect_session at
// its end.
struct Channel {
    Session session;
    WireTap tap;
    uint32_t id = 0;

    // False means there is no view of this service, as with a real adapter. The commands then
    // leave out the queue counts, so info may be read only after true.
    bool probe(qsim_connection_info& info) { return tap.connection(session.service, info); }
};

// Takes a command from its parsed options to an open session. The return value is an exit code the
// caller hands on unchanged, and the channel is usable only after EXIT_OK.
int open_channel(const char* command, const ParsedArgs& args, Channel& channel) {
    std::string error;
    ConnectTarget target;
    // Options are checked before the library is loaded, so a bad target is reported as a usage
    // error even where no library can be loaded.
    if (!connect_target(args, target, error)) return usage_error(command, error);
    int loaded = ensure_library();
    if (loaded != EXIT_OK) return loaded;
    target_names(target, channel.session.emuname, channel.session.mainname);
    // The name is needed before the connect: the adapter's path is worked out from it, and so is
    // every later question to the tap.
    compose_service_name(channel.session.emuname, channel.session.mainname,
                         channel.session.service);
    // The result is not looked at on purpose: with a real adapter the command still works, and
    // probe() tells later that nothing can be seen. The demo, in contrast, refuses to run without
    // the tap.
    channel.tap.attach(adapter_library_path(library(), channel.session.service));
    int code = connect_session(target, channel.session);
    if (code != EXIT_OK) return code;
    channel.id = static_cast<uint32_t>(library().EMU_getVEXAid());
    return EXIT_OK;
}

// Picks the events worth showing. An empty string tells show_channel_events to skip the event, so
// a new kind stays invisible until it gets a case here.
std::string event_line(const qsim_event& event) {
    switch (event.kind) {
    case QSIM_EVENT_CHANNEL_DATA:
    case QSIM_EVENT_CHANNEL_FLOW:
    case QSIM_EVENT_CHANNEL_RESET:
    case QSIM_EVENT_REFUSED:
    case QSIM_EVENT_MALFORMED:
        return std::string("probe: ") + event.text;
    }
    return std::string();
}

// Prints the probe's channel events after mark; returns the data bytes it
// echoed (queued back for the host).
uint64_t show_channel_events(Channel& channel, const WireMark& mark, const char* indent,
                             uint64_t& echoed_messages) {
    // The bytes are counted afresh for this call, while echoed_messages is only added to. That
    // lets run_watch pass one running total through all its rounds.
    uint64_t echoed_bytes = 0;
    for (const qsim_event& event : channel.tap.events_since(mark, 100000)) {
        std::string line = event_line(event);
        if (line.empty()) continue;
        printf("%s%s\n", indent, line.c_str());
        // An echo is known only by the word "echoed" in the probe's event text. Other data events
        // are printed but not counted, and a change of that wording would leave both counts at
        // zero.
        if (event.kind == QSIM_EVENT_CHANNEL_DATA && std::string(event.text).find("echoed") !=
                                                         std::string::npos) {
            // An event with 13 payload bytes counts as one message of 36 bytes: 20 for the header
            // and 16 for the payload rounded up to a multiple of four.
            ++echoed_messages;
            // The echo is the whole message: header and padded payload.
            echoed_bytes += 20 + ((event.value + 3u) & ~3u);
        }
    }
    return echoed_bytes;
}

// Reads exactly three numbers of at most 32 bits, or takes an empty text as three zeros. After
// false some of the values may already be set, so they must not be used.
bool parse_values(const std::string& text, uint32_t values[3], std::string& error) {
    values[0] = values[1] = values[2] = 0;
    if (text.empty()) return true;
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', start);
        // The first two numbers must have a comma after them and the third must not. "1,2" stops
        // at the second number for want of a comma, "1,2,3,4" at the third because one is left.
        if ((i < 2) != (comma != std::string::npos)) break;
        std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start);
        uint64_t value = 0;
        if (!parse_unsigned(piece, 0xFFFFFFFFull, value)) break;
        values[i] = static_cast<uint32_t>(value);
        // This is the one successful way out of the loop; each break ends at the error below.
        if (i == 2) return true;
        start = comma + 1;
    }
    error = "--values wants three numbers A,B,C, not '" + text + "'";
    return false;
}

// Reads the file in blocks onto the end of data. An empty file is a success with no data, and
// after false data may hold the part read so far.
bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    errno = 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // 64 shifted by 20 bits is 67108864 bytes. The sum is tested before the block is added, so
    // data never grows past the limit and a file of exactly that size is still accepted.
    const size_t limit = 64u << 20;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (data.size() + got > limit) {
            fclose(file);
            error = path + " is larger than 64 MiB";
            return false;
        }
        data.insert(data.end(), buffer, buffer + got);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells the two
    // apart.
    bool failed = ferror(file) != 0;
    // Saved before fclose, which may change errno.
    int reason = errno;
    fclose(file);
    if (failed) error = "cannot read " + path + ": " + std::strerror(reason);
    return !failed;
}

}  // namespace

// All options are checked and the input is read before the connect, so bad input never opens a
// session. After the connect a failure only sets result, so the totals are still printed and the
// session is still closed.
int run_send(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words,
                    with_connect_options({{"--file", true}, {"--text", true}, {"--chunk", true},
                                          {"--values", true}, {"--no-flow", false},
                                          {"--keep", false}}),
                    args, error))
        return usage_error("send", error);
    if (!args.positional.empty())
        return usage_error("send", "unexpected argument '" + args.positional[0] + "'");
    // The two are equal when both or neither were given, so this lets through exactly one source.
    if (args.has("--file") == args.has("--text"))
        return usage_error("send", "give --file PATH or --text TEXT");
    uint64_t chunk = 0;
    // The lower bound keeps the send loop moving: with a chunk of 0 each message would be empty
    // and sent would never reach the end of the data.
    if (!option_number(args, "--chunk", 1, 65535, 4096, chunk, error))
        return usage_error("send", error);
    uint32_t values[3];
    if (!parse_values(args.get("--values"), values, error)) return usage_error("send", error);
    std::vector<uint8_t> data;
    if (args.has("--text")) {
        std::string text = args.get("--text");
        if (text.size() > MAX_VALUE_BYTES) return usage_error("send", "--text is too long");
        data.assign(text.begin(), text.end());
    } else if (!read_file(args.get("--file"), data, error)) {
        print_error(error);
        return EXIT_FILE;
    }

    Channel channel;
    int code = open_channel("send", args, channel);
    if (code != EXIT_OK) return code;
    LibraryApi& api = library();
    RpcenvHandle* handle = channel.session.connection.handle;
    // Taken before the flow call, so the events listed at the end include the switching on as well
    // as the data.
    WireMark mark = channel.tap.mark();
    int result = EXIT_OK;
    if (!args.has("--no-flow")) {
        if (!library_prints([&] { return api.vexa_flow_control(handle, channel.id, 1); })) {
            print_error("vexa_flow_control failed");
            result = EXIT_CHANNEL_FAILED;
        } else {
            printf("flow on (channel %u)\n", static_cast<unsigned>(channel.id));
        }
    }
    size_t sent = 0, messages = 0;
    // The second condition is for empty input: with no bytes to send and no message out yet, the
    // body runs once and sends a single empty message.
    while (result == EXIT_OK && (sent < data.size() || (data.empty() && messages == 0))) {
        // The last message takes what is left: 10000 bytes in chunks of 4096 go out as 4096, 4096
        // and 1808.
        size_t length = data.size() - sent < chunk ? data.size() - sent : static_cast<size_t>(chunk);
        int32_t ok = library_prints([&] {
            return api.vexa_send_data(handle, channel.id, values[0], values[1], values[2],
                                      static_cast<int32_t>(length),
                                      data.empty() ? nullptr : data.data() + sent);
        });
        if (!ok) {
            print_error("vexa_send_data failed after " + std::to_string(sent) + " bytes");
            result = EXIT_CHANNEL_FAILED;
            break;
        }
        ++messages;
        sent += length;
        // The size in brackets is reckoned as show_channel_events does for echoes, so the two can
        // be compared: 5 bytes are padded to 8 and make a message of 28.
        printf("sent %s (message of %zu bytes)\n", count_of(length, "byte", "bytes").c_str(),
               20 + ((length + 3) & ~size_t(3)));
    }
    // Printed after a failure too, where it counts only the messages that went out before it.
    printf("sent %s in %s\n", count_of(sent, "byte", "bytes").c_str(),
           count_of(messages, "message", "messages").c_str());
    if (json_requested()) {
        json_report()["sent_bytes"] = sent;
        json_report()["sent_messages"] = messages;
    }
    qsim_connection_info info;
    if (channel.probe(info)) {
        uint64_t echoed = 0;
        uint64_t bytes = show_channel_events(channel, mark, "  ", echoed);
        // The first two numbers come from events since the mark, the last from the queue as
        // probe() found it before any reset, so they can differ.
        printf("came back: %llu message(s), %llu bytes queued for the host (%u waiting)\n",
               static_cast<unsigned long long>(echoed), static_cast<unsigned long long>(bytes),
               static_cast<unsigned>(info.queued));
        // An empty queue needs no reset. After one, the probe is asked again, so the number
        // printed is what it holds and not an assumed zero.
        if (!args.has("--keep") && info.queued > 0) {
            library_prints([&] { api.vexa_reset(handle, channel.id); });
            if (channel.probe(info))
                printf("channel reset: %u message(s) left waiting\n",
                       static_cast<unsigned>(info.queued));
        }
    } else {
        printf("(what comes back is not visible through this adapter)\n");
    }
    disconnect_session(channel.session);
    return result;
}

// Each round sends if asked to, shows what is new since the last mark, moves the mark and waits. A
// failed send leaves the loop instead of the function, so flow is still switched off and the
// session closed.
int run_watch(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words, with_connect_options({{"--for", true}, {"--every", true},
                                                 {"--send", true}}),
                    args, error))
        return usage_error("watch", error);
    if (!args.positional.empty())
        return usage_error("watch", "unexpected argument '" + args.positional[0] + "'");
    double seconds = 0;
    uint64_t every = 0;
    // The second option is read only when the first was good, so error holds the message of the
    // first bad one.
    if (!option_seconds(args, "--for", 2, 3600, seconds, error) ||
        !option_number(args, "--every", 10, 60000, 250, every, error))
        return usage_error("watch", error);
    std::string text = args.get("--send");
    // The text goes out whole in one message, not in chunks as in send, so it has to keep to the
    // 65535 bytes send allows for one message.
    if (text.size() > 65535) return usage_error("watch", "--send text is too long");

    Channel channel;
    int code = open_channel("watch", args, channel);
    if (code != EXIT_OK) return code;
    LibraryApi& api = library();
    RpcenvHandle* handle = channel.session.connection.handle;
    WireMark mark = channel.tap.mark();
    int result = EXIT_OK;
    // No flow was switched on, so there is nothing to undo but the session, and the function can
    // return here.
    if (!library_prints([&] { return api.vexa_flow_control(handle, channel.id, 1); })) {
        print_error("vexa_flow_control failed");
        disconnect_session(channel.session);
        return EXIT_CHANNEL_FAILED;
    }
    printf("watching channel %u for %.1f s%s\n", static_cast<unsigned>(channel.id), seconds,
           channel.tap.available() ? "" : " (no view of the probe through this adapter)");
    // The steady clock is not moved when the system time is set, so the watch lasts as long as
    // asked.
    auto start = std::chrono::steady_clock::now();
    uint64_t total_messages = 0, total_bytes = 0, sent_bytes = 0;
    // The end is tested at the bottom, so at least one round runs. With 2 seconds and 250
    // milliseconds rounds start at about 0, 0.25, 0.5 and so on, and the first to start at 2
    // seconds or later is the last.
    for (;;) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                             .count();
        if (!text.empty()) {
            if (!library_prints([&] {
                    return api.vexa_send_data(handle, channel.id, 0, 0, 0,
                                              static_cast<int32_t>(text.size()), text.data());
                })) {
                print_error("vexa_send_data failed");
                result = EXIT_CHANNEL_FAILED;
                break;
            }
            sent_bytes += text.size();
            printf("%6.2fs host: sent %s\n", elapsed, count_of(text.size(), "byte", "bytes").c_str());
        }
        char indent[32];
        // The time takes the place of the indent, so every event line of the round carries the
        // moment the round began.
        snprintf(indent, sizeof indent, "%6.2fs ", elapsed);
        total_bytes += show_channel_events(channel, mark, indent, total_messages);
        // Moved on after the events were shown, so the next round does not print them again.
        mark = channel.tap.mark();
        qsim_connection_info info;
        if (channel.probe(info) && info.queued > 0)
            printf("%6.2fs probe: %u message(s) waiting for the host\n", elapsed,
                   static_cast<unsigned>(info.queued));
        // Each round shows at once: the tool waits before the next.
        fflush(stdout);
        // Tested before the sleep, so there is no idle wait after the last round.
        if (elapsed >= seconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(every));
    }
    // Reached after a failed send as well. Its own result is ignored, since the exit code is
    // already settled.
    library_prints([&] { return api.vexa_flow_control(handle, channel.id, 0); });
    show_channel_events(channel, mark, "       ", total_messages);
    printf("watched: sent %llu bytes, %llu message(s) and %llu bytes came back\n",
           static_cast<unsigned long long>(sent_bytes),
           static_cast<unsigned long long>(total_messages),
           static_cast<unsigned long long>(total_bytes));
    // Leave nothing queued for the next session's first call.
    api.vexa_reset(handle, channel.id);
    disconnect_session(channel.session);
    return result;
}

int run_reset(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words, with_connect_options({}), args, error))
        return usage_error("reset", error);
    if (!args.positional.empty())
        return usage_error("reset", "unexpected argument '" + args.positional[0] + "'");
    Channel channel;
    int code = open_channel("reset", args, channel);
    if (code != EXIT_OK) return code;
    qsim_connection_info info;
    // Remembered so that the later counts are printed only if there was a view at the start.
    bool simulated = channel.probe(info);
    if (simulated)
        printf("before: %u message(s) waiting for the host\n", static_cast<unsigned>(info.queued));
    // Set just before the reset, so the messages counted below are those of the reset and not of
    // the connect.
    WireMark mark = channel.tap.mark();
    library_prints([&] { library().vexa_reset(channel.session.connection.handle, channel.id); });
    printf("channel %u reset\n", static_cast<unsigned>(channel.id));
    if (simulated) {
        uint64_t echoed = 0;
        show_channel_events(channel, mark, "  ", echoed);
        size_t drained = 0;
        // Messages going to the host since the mark are the ones it read while draining; those to
        // the probe, such as the reset itself, are left out.
        for (const WireMessage& message : channel.tap.messages_since(mark))
            if (!message.to_probe) ++drained;
        if (channel.probe(info))
            printf("after: %u message(s) waiting, %zu drained by the host\n",
                   static_cast<unsigned>(info.queued), drained);
    }
    disconnect_session(channel.session);
    return EXIT_OK;
}

}  // namespace qlx_console
