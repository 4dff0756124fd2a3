/*
 * Gives the end-to-end tests their access to the simulated probe, their captured output and their
 * private environment, leaving the platform-dependent work to the qlx_test helpers. A Sim loads an
 * adapter module and looks up its control functions once, in the constructor; its methods then
 * call through those pointers until release(). The E2eTest constructor points the temporary
 * directory into the scratch directory before a test opens a service, and log_texts() later reads
 * the diagnostic log back from there. The environment is shared by the whole process and not
 * restored afterwards, so each fixture sets or clears the variables again.
 */
#include "e2e/e2e_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_os.h"

namespace e2e {

const char* adapter_suffix() { return qlx_test::adapter_suffix(); }
char separator() { return qlx_test::path_separator(); }

std::string bin_directory() { return std::filesystem::current_path().string(); }
std::string in_bin(const std::string& file) { return bin_directory() + separator() + file; }

void set_environment(const char* name, const char* value) {
    qlx_test::set_environment(name, value);
}
// A null value is what asks the helper to remove the variable.
void unset_environment(const char* name) { qlx_test::set_environment(name, nullptr); }
bool module_loaded(const std::string& file_name) { return qlx_test::module_loaded(file_name); }
namespace {
void* open_module(const std::string& name) { return qlx_test::open_module(name); }
void* symbol(void* module, const char* name) { return qlx_test::module_symbol(module, name); }
void close_module(void* module) { qlx_test::close_module(module); }
}  // namespace

namespace {
// F is deduced from the slot, so the cast follows the member's declared signature. A missing
// function is a non-fatal failure that leaves the slot null, and with no module loaded each name
// is reported without a lookup.
template <typename F>
void bind(void* module, F& slot, const char* name) {
    void* p = module ? symbol(module, name) : nullptr;
    if (!p) ADD_FAILURE() << "simulator function " << name << " not found";
    slot = reinterpret_cast<F>(p);
}
}  // namespace

Sim::Sim(const std::string& stem) : module_(open_module(stem + adapter_suffix())) {
    if (!module_) ADD_FAILURE() << "cannot load " << stem << adapter_suffix();
    bind(module_, reset_, "qsim_reset");
    bind(module_, set_fault_, "qsim_set_fault");
    bind(module_, clear_fault_, "qsim_clear_fault");
    bind(module_, fault_fired_, "qsim_fault_fired");
    bind(module_, connection_count_, "qsim_connection_count");
    bind(module_, connection_handle_, "qsim_connection_handle");
    bind(module_, connection_, "qsim_get_connection");
    bind(module_, entry_calls_, "qsim_entry_calls");
    bind(module_, sent_count_, "qsim_sent_count");
    bind(module_, sent_message_, "qsim_sent_message");
    bind(module_, received_count_, "qsim_received_count");
    bind(module_, received_message_, "qsim_received_message");
    bind(module_, event_kind_count_, "qsim_event_kind_count");
    bind(module_, queue_message_, "qsim_queue_message");
    bind(module_, get_error_, "BRQ_Get_Error");
}

Sim::~Sim() { release(); }

// Clearing module_ makes a second release harmless, which the destructor relies on after an
// explicit call. The function pointers keep their values, so no other method may be called
// afterwards: the module may be gone.
void Sim::release() {
    if (module_) close_module(module_);
    module_ = nullptr;
}

qsim_connection_info Sim::newest() {
    qsim_connection_info info;
    // Zeroed so that the failure paths return a defined record; a function with a return value
    // cannot use the ASSERT macros to stop the test.
    std::memset(&info, 0, sizeof info);
    uint32_t count = connection_count();
    // Has to come before count - 1, which is unsigned and would wrap to 0xFFFFFFFF. Handles are
    // indexed from the oldest, so with three connections the newest is index 2.
    if (count == 0) {
        ADD_FAILURE() << "no open connection";
        return info;
    }
    EXPECT_TRUE(connection(connection_handle(count - 1), &info));
    return info;
}

Bytes Sim::sent(uint32_t index, qsim_message_info* info) {
    qsim_message_info local;
    std::memset(&local, 0, sizeof local);
    Bytes bytes(70000);
    EXPECT_EQ(0, sent_message_(index, &local, bytes.data(), static_cast<uint32_t>(bytes.size())));
    // Cuts the buffer to the message: a length of 24 leaves 24 bytes, while one of 80000 would
    // leave the 70000 that were offered.
    bytes.resize(local.length < bytes.size() ? local.length : bytes.size());
    if (info) *info = local;
    return bytes;
}

// Works as sent() does, including the zeroed record, which gives an empty result if the simulator
// fills in nothing.
Bytes Sim::received(uint32_t index, qsim_message_info* info) {
    qsim_message_info local;
    std::memset(&local, 0, sizeof local);
    Bytes bytes(70000);
    EXPECT_EQ(0, received_message_(index, &local, bytes.data(),
                                   static_cast<uint32_t>(bytes.size())));
    bytes.resize(local.length < bytes.size() ? local.length : bytes.size());
    if (info) *info = local;
    return bytes;
}

// Returns what set_fault() gives, which callers expect to be above 0 once the fault is armed.
int32_t Sim::fail_entry(int32_t entry, const char* text, int32_t code, uint32_t nth) {
    return set_fault(qlx_test::SimFault(QSIM_FAULT_ENTRY).entry(entry).nth(nth).code(code).text(text));
}

void run_every_kind_of_message(Sim& sim) {
    EmuConnection c = EMU_connect(3);
    // An ASSERT here leaves this function and not the calling test, which carries on with the
    // failure recorded.
    ASSERT_EQ(0, c.id);
    EmuConnection echo = EMU_load_interface("echo", &c, 0);
    ASSERT_EQ(2, echo.id);
    // No such host object: the host answers status 1.
    ASSERT_GT(sim.set_fault(qlx_test::SimFault(QSIM_FAULT_CALL_BEFORE_REPLY).value(25)), 0);
    uint32_t value = 5, answer = 0;
    // The fault armed above puts a call from the probe ahead of the reply, so the host has to
    // answer it while this call is waiting and must still come back with the 5.
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &value, xdr_u_int, &answer, 25));
    EXPECT_EQ(5u, answer);
    EXPECT_EQ(1, vexa_flow_control(c.handle, 0, 1));
    EXPECT_EQ(1, vexa_send_data(c.handle, 0, 1, 2, 3, 5, "hello"));
    vexa_reset(c.handle, 0);
    EXPECT_EQ(3, EMU_disconnect(&c));
}

// Needs a running test, whose name forms the file name. Two captures in one test may follow each
// other but not overlap, since they would share the file.
StdoutCapture::StdoutCapture() : saved_(-1), done_(false) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("stdout_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    path_ = (std::filesystem::current_path() / name).string();
    saved_ = qlx_test::redirect_stdout(path_);
}

// Gives standard output back even when a failed ASSERT left the test before it called text().
StdoutCapture::~StdoutCapture() { text(); }

std::string StdoutCapture::text() {
    // Later calls, the destructor's among them, get the stored text and do not restore standard
    // output twice.
    if (done_) return text_;
    done_ = true;
    qlx_test::restore_stdout(saved_);
    text_ = qlx_test::read_binary(path_);
    // The overload with an error code does not throw, which matters because this also runs from
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    // stdout is a text stream: the C library of Windows writes \r\n.
    std::string out;
    // Drops a \r only directly before a \n: "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < text_.size(); ++i)
        if (!(text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n')) out += text_[i];
    text_ = out;
    return text_;
}

namespace {

// <dir>/<suite>.<test>.pcapng, with the '/' of parameterised names made '_'.
std::string session_capture_path(const char* dir) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "unnamed";
    for (char& c : name)
        if (c == '/') c = '_';
    return std::string(dir) + separator() + name + ".pcapng";
}

}  // namespace

E2eTest::E2eTest() {
    // scratch_ is a member and so already exists here. Derived fixtures run their constructors
    // after this one and can override what it sets.
    std::string temp = scratch_.path() + separator();
    set_environment("TMPDIR", temp.c_str());
    set_environment("TMP", temp.c_str());
    set_environment("TEMP", temp.c_str());
    unset_environment("BRQ_LOG_ENABLE");
    unset_environment("BRQ_LOG_MASK");
    // QLX_E2E_CAPTURE_DIR: every test's session captured into a file of its
    // own there, named after the test, so that the traffic of two builds
    // can be compared session by session (scripts/compare-captures.sh).
    // Tests that capture for themselves set BRQ_CAPTURE again.
    const char* capture_dir = std::getenv("QLX_E2E_CAPTURE_DIR");
    if (capture_dir && *capture_dir)
        set_environment("BRQ_CAPTURE", session_capture_path(capture_dir).c_str());
    else
        unset_environment("BRQ_CAPTURE");
}

// For "qlx770" and 3 the file is qlx770_varp.io.qlx770.3.log, in .QZ/emulation below the scratch
// directory.
std::string E2eTest::log_file(const std::string& service_stem, int number) const {
    std::string s(1, separator());
    return scratch_.path() + s + ".QZ" + s + "emulation" + s + "qlx770_varp.io." + service_stem +
           "." + std::to_string(number) + ".log";
}

std::vector<std::string> E2eTest::log_texts(const std::string& service_stem, int number) const {
    std::vector<std::string> texts;
    std::istringstream in(qlx_test::read_binary(log_file(service_stem, number)));
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (n < 2) continue;  // the file's title and its opening stamp
        // Cuts at the first bar only, so "x | a | b" yields "a | b"; a line without a bar is kept
        // whole.
        std::string::size_type bar = line.find(" | ");
        texts.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
    }
    return texts;
}

std::string device_name(int number) { return "\\\\.\\QLX770" + std::to_string(number); }

}  // namespace e2e
