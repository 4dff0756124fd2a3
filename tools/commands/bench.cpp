// bench: round trips per second for small calls, and channel throughput.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "commands/commands.h"
#include "console_output.h"
#include "exit_codes.h"
#include "json_report.h"
#include "remote_call.h"
#include "session.h"
#include "svg_chart.h"
#include "time_text.h"
#include "wire_tap.h"

#include "standard_streams.h"

namespace qlx_console {

const char BENCH_HELP[] =
    "usage: qlx_console bench [connect options] [--seconds S] [--calls N]\n"
    "                         [--object NAME] [--chunk BYTES] [--plot FILE.svg]\n"
    "\n"
    "Measures, through the library's exports:\n"
    "  round trips: calls of method 0 of OBJECT (default \"echo\", a u32 echoed)\n"
    "    with a u32 argument and a u32 result, for S seconds (default 2) or N calls;\n"
    "  channel throughput: data messages of BYTES payload bytes (default 4096) sent\n"
    "    with vexa_send_data, flow off so the probe keeps nothing, for S seconds.\n"
    "A progress line is shown while each part runs. With the simulated probe its\n"
    "per-message records are switched off during the run, so they cost nothing.\n"
    "Timings vary with the machine; nothing is asserted.\n"
    "--plot FILE.svg also writes the run as a bar chart in the form of the\n"
    "benchmark charts in docs/ (ours beside the reference, log scale): the time\n"
    "per round trip, and the time per channel message beside memcpy of the same\n"
    "bytes, timed after the run. The round trips have no reference here.\n"
    "\n"
    "Examples:\n"
    "  qlx_console bench\n"
    "  qlx_console bench --seconds 5 --chunk 65535\n"
    "  qlx_console bench --calls 10000\n"
    "  qlx_console bench --seconds 1 --chunk 61440 --plot bench.svg\n";

namespace {

// A steady clock never steps back when the system time is changed, so elapsed times cannot shrink
// during a run.
typedef std::chrono::steady_clock Clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Progress goes to standard error, so a script reading the results on
// standard output never sees it; --quiet drops it.
class Progress {
public:
    // Only the pointer is kept, so the text must outlive the object; the callers pass string
    // literals.
    explicit Progress(const char* what)
        : what_(what), terminal_(qlx_os::stderr_is_terminal()),
          shown_(verbosity() != Verbosity::quiet) {}
    void update(uint64_t count, double elapsed, const char* unit, double rate,
                const char* rate_unit) {
        // A terminal line is redrawn at most five times a second; elsewhere each update is a line
        // of its own, so at most one a second. As last_ starts at 0, a part that ends before the
        // first step shows no progress at all.
        double step = terminal_ ? 0.2 : 1.0;
        if (!shown_ || elapsed - last_ < step) return;
        last_ = elapsed;
        char line[160];
        snprintf(line, sizeof line, "  %s: %llu %s, %.1f %s, %.1f s", what_,
                 static_cast<unsigned long long>(count), unit, rate, rate_unit, elapsed);
        if (terminal_) {
            flush_results();
            // The carriage return draws over the previous line, and the trailing spaces cover what
            // a slightly longer one left behind.
            fprintf(stderr, "\r%s   ", line);
            // A progress line is only worth something when it shows at once.
            fflush(stderr);
        } else {
            print_note(line);
        }
    }
    void finish() {
        // Blanks the progress line and returns to its start, so that the next output begins on an
        // empty line. A last_ of 0 means nothing was drawn and there is nothing to wipe.
        if (terminal_ && last_ > 0) fprintf(stderr, "\r%60s\r", "");
    }

private:
    const char* what_;
    bool terminal_;
    bool shown_;
    // Elapsed seconds at the last line shown, 0 while there has been none.
    double last_ = 0;
};

// The reference the benchmarks give a channel send: memcpy of the same
// bytes, timed here for a fifth of a second.
double memcpy_nanoseconds(size_t bytes) {
    // bytes must be above 0, because the loop takes a remainder by it; run_bench calls this only
    // for a chunk above 0.
    std::vector<uint8_t> source(bytes, 0x5a), destination(bytes);
    uint64_t copies = 0;
    Clock::time_point start = Clock::now();
    double elapsed = 0;
    // Reading a copied byte into a volatile gives each copy a visible effect, so the compiler
    // cannot drop the memcpy calls being timed.
    volatile uint8_t sink = 0;
    do {
        std::memcpy(destination.data(), source.data(), bytes);
        sink = static_cast<uint8_t>(sink + destination[copies % bytes]);
        ++copies;
        // The clock is read once per 64 copies to keep its own cost out of the figure. The loop
        // can only end right after a reading, so elapsed covers exactly the copies counted.
        if (copies % 64 == 0) elapsed = since(start);
    } while (elapsed < 0.2);
    // Nanoseconds per copy: 0.2 s over 2,000,000 copies gives 100.
    return elapsed * 1e9 / static_cast<double>(copies);
}

int write_chart(const std::string& path, const std::vector<ChartRow>& rows) {
    std::string svg = time_bar_chart("qlx_console bench, " + iso_time(now_microseconds(), 0),
                                     rows);
    errno = 0;
    FILE* file = fopen(path.c_str(), "wb");
    bool written = file != nullptr && fwrite(svg.data(), 1, svg.size(), file) == svg.size();
    // Saved before fclose, which may change errno.
    int reason = errno;
    // Buffered data may reach the disk only in fclose, so a full disk can first show here. The
    // call stands before the test of written so that the file is closed in every case, while an
    // earlier write error keeps its own reason.
    if (file != nullptr && fclose(file) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (!written) {
        print_error("cannot write the chart " + path + ": " + std::strerror(reason));
        return EXIT_FILE;
    }
    print_note("chart: " + path);
    if (json_requested()) json_report()["chart"] = path;
    return EXIT_OK;
}

// Round trips of method 0 (u32 in, u32 out) on record until the time or the
// count is reached: EXIT_OK with its row, or the failure's exit code.
int bench_round_trips(EmuConnection& record, const std::string& object, double seconds,
                      uint64_t calls, ChartRow& call_row) {
    LibraryApi& api = library();
    int result = EXIT_OK;
    printf("round trips: %s (object %u) method 0, u32 in, u32 out\n", object.c_str(),
           static_cast<unsigned>(record.id));
    ValueList arguments, results;
    std::string ignored;
    Value value;
    // The texts parsed here are fixed and well-formed, so the error text is ignored. The values
    // are built once and reused by each call.
    parse_value("u32:0", value, ignored);
    arguments.values.push_back(value);
    parse_shape("u32", results.values, ignored);
    Progress call_progress("calls");
    uint64_t done = 0;
    Clock::time_point start = Clock::now();
    double elapsed = 0;
    for (;;) {
        // Each call carries its own number, so a reply that belongs to another call fails the
        // comparison below instead of counting as a round trip. Both sides are cut to 32 bits
        // alike.
        arguments.values[0].u32 = static_cast<uint32_t>(done);
        uint32_t status = remote_call(record, 0, arguments, results, true);
        if (status != 0 || results.values[0].u32 != static_cast<uint32_t>(done)) {
            call_progress.finish();
            if (status != 0) {
                // A nonzero status is the library's to explain; a wrong echo came with status 0,
                // so it gets a message of its own.
                library_prints([&] { api.clnt_perror(&record, "bench"); });
            } else {
                print_error("call " + std::to_string(done) + " echoed " +
                            std::to_string(results.values[0].u32));
            }
            result = EXIT_CALL_FAILED;
            break;
        }
        ++done;
        elapsed = since(start);
        // The tiny divisor avoids a division by zero when the clock has not moved since the start.
        call_progress.update(done, elapsed, "calls", done / (elapsed > 0 ? elapsed : 1e-9),
                             "calls/s");
        // A count, when given, decides alone and the seconds are ignored. The test comes after the
        // call, so at least one call is made.
        if (calls != 0 ? done >= calls : elapsed >= seconds) break;
    }
    call_progress.finish();
    if (result == EXIT_OK) {
        call_row.label = "round trip, u32 " + object;
        // The chart rows hold nanoseconds, the printed line microseconds: 1000 calls in 0.05 s
        // give 50000 here and 50.0 us there.
        call_row.ours = elapsed * 1e9 / static_cast<double>(done ? done : 1);
        printf("round trips: %llu calls in %.3f s: %.0f calls/s, %.1f us per call\n",
               static_cast<unsigned long long>(done), elapsed, done / elapsed,
               elapsed * 1e6 / (done ? done : 1));
        if (json_requested())
            json_report()["round_trips"] = {{"object", object},
                                            {"calls", done},
                                            {"seconds", elapsed},
                                            {"calls_per_second", done / elapsed},
                                            {"microseconds_per_call", elapsed * 1e6 / (done ? done : 1)}};
    }
    return result;
}

// Channel messages of chunk bytes, flow off, on handle until the time or the
// count is reached: EXIT_OK with its row, or the failure's exit code.
int bench_channel(RpcenvHandle* handle, uint64_t chunk, double seconds, uint64_t calls,
                  ChartRow& channel_row) {
    LibraryApi& api = library();
    int result = EXIT_OK;
    uint32_t channel = static_cast<uint32_t>(api.EMU_getVEXAid());
    std::vector<uint8_t> payload(static_cast<size_t>(chunk));
    // A repeating pattern, each product cut to its low byte: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    // Flow off: the probe takes the data and queues no echo.
    api.vexa_flow_control(handle, channel, 0);
    printf("channel: %llu-byte messages, flow off\n", static_cast<unsigned long long>(chunk));
    Progress channel_progress("channel");
    uint64_t messages = 0, bytes = 0;
    // run_bench lets 0 seconds through only together with a count, and then the count ends the
    // loop and this limit is not used.
    double limit = seconds > 0 ? seconds : 2;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    for (;;) {
        // chunk is at most 65535, so the cast to int32_t is exact. A chunk of 0 sends messages
        // with no payload and a null pointer.
        if (!api.vexa_send_data(handle, channel, 0, 0, 0, static_cast<int32_t>(chunk),
                                payload.empty() ? nullptr : payload.data())) {
            channel_progress.finish();
            print_error("vexa_send_data failed after " + std::to_string(messages) +
                        " messages");
            result = EXIT_CHANNEL_FAILED;
            break;
        }
        ++messages;
        bytes += chunk;
        elapsed = since(start);
        // The shift shows whole MiB, so 3,000,000 bytes count as 2, while the rate beside it keeps
        // the fraction.
        channel_progress.update(bytes >> 20, elapsed, "MiB",
                                (bytes / 1048576.0) / (elapsed > 0 ? elapsed : 1e-9),
                                "MiB/s");
        if (calls != 0 ? messages >= calls : elapsed >= limit) break;
    }
    channel_progress.finish();
    if (result == EXIT_OK) {
        channel_row.label = "channel, " + count_of(chunk, "byte", "bytes") + " a message";
        channel_row.ours = elapsed * 1e9 / static_cast<double>(messages ? messages : 1);
        printf("channel: %llu messages, %llu bytes in %.3f s: %.1f MiB/s, %.0f messages/s\n",
               static_cast<unsigned long long>(messages),
               static_cast<unsigned long long>(bytes), elapsed,
               bytes / 1048576.0 / elapsed, messages / elapsed);
        if (json_requested())
            json_report()["channel"] = {{"message_bytes", chunk},
                                        {"messages", messages},
                                        {"bytes", bytes},
                                        {"seconds", elapsed},
                                        {"mib_per_second", bytes / 1048576.0 / elapsed},
                                        {"messages_per_second", messages / elapsed}};
    }
    // Runs after a failed send as well as a full run, so the channel is reset either way.
    api.vexa_reset(handle, channel);
    return result;
}

}  // namespace

// Checks all options before it loads the library or connects, so a usage error never touches the
// probe. The two parts then run over one session, the channel part only if the round trips
// succeeded, and the chart is written last.
int run_bench(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words,
                    with_connect_options({{"--seconds", true}, {"--calls", true},
                                          {"--object", true}, {"--chunk", true},
                                          {"--plot", true}}),
                    args, error))
        return usage_error("bench", error);
    if (!args.positional.empty())
        return usage_error("bench", "unexpected argument '" + args.positional[0] + "'");
    double seconds = 0;
    uint64_t calls = 0, chunk = 0;
    // A count of 0 means that --calls was not given: the option itself accepts 1 or more, and only
    // the fallback can be 0.
    if (!option_seconds(args, "--seconds", 2, 3600, seconds, error) ||
        !option_number(args, "--calls", 1, 100000000, 0, calls, error) ||
        !option_number(args, "--chunk", 0, 65535, 4096, chunk, error))
        return usage_error("bench", error);
    // Without a count, 0 seconds would leave the run no length; "--seconds 0 --calls 100" passes,
    // since the count ends both loops.
    if (seconds <= 0 && calls == 0) return usage_error("bench", "--seconds must be above 0");
    std::string plot = args.get("--plot");
    if (args.has("--plot") && plot.empty()) return usage_error("bench", "--plot needs a file name");
    std::string object = args.get("--object", "echo");
    if (!valid_object_argument(object, error)) return usage_error("bench", error);
    ConnectTarget target;
    if (!connect_target(args, target, error)) return usage_error("bench", error);
    // Has to come before the first use of library(), which the tap needs below, ahead of the
    // connection.
    int loaded = ensure_library();
    if (loaded != EXIT_OK) return loaded;

    Session session;
    // The names are worked out before connecting because the tap finds the adapter library from
    // the service name.
    target_names(target, session.emuname, session.mainname);
    compose_service_name(session.emuname, session.mainname, session.service);
    WireTap tap;
    tap.attach(adapter_library_path(library(), session.service));
    int code = connect_session(target, session);
    if (code != EXIT_OK) return code;
    EmuConnection record;
    if (!resolve_object(session.connection, object, record, error)) {
        print_error(error);
        // Once connected, every way out has to disconnect the session first.
        disconnect_session(session);
        return EXIT_CALL_FAILED;
    }
    // Off only around the two measurements, so that recording each message does not add to the
    // times; it is switched on again whether they succeed or fail.
    tap.set_recording(false);
    ChartRow call_row;
    ChartRow channel_row;
    int result = bench_round_trips(record, object, seconds, calls, call_row);
    if (result == EXIT_OK)
        result = bench_channel(session.connection.handle, chunk, seconds, calls, channel_row);
    tap.set_recording(true);
    disconnect_session(session);
    if (result == EXIT_OK && args.has("--plot")) {
        // With a chunk of 0 there is nothing to copy, so the channel row gets no reference. The
        // session is already closed here, so the memcpy timing does not compete with the
        // connection.
        if (chunk > 0) {
            channel_row.reference = memcpy_nanoseconds(static_cast<size_t>(chunk));
            channel_row.reference_name = "memcpy";
        }
        // The measurements are already printed by now; a chart that cannot be written still turns
        // the exit code into EXIT_FILE.
        result = write_chart(plot, {call_row, channel_row});
    }
    return result;
}

}  // namespace qlx_console
