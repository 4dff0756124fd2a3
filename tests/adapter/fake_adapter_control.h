// The test's side of the stand-in adapter libraries: their file names and
// the extra exports through which a test reads the journal of calls, picks
// an entry point's answer and watches the library unload.
#ifndef QLX_TESTS_FAKE_ADAPTER_CONTROL_H
#define QLX_TESTS_FAKE_ADAPTER_CONTROL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/source/source_utilities/uDll.h"

namespace qlx_test {

// Relative to the working directory (bin), so both loaders find them.
inline std::string fake_library(const char* file_name) { return std::string("./") + file_name; }

extern "C" {
typedef const char* (*fake_journal_fn)(void);
typedef void (*fake_answer_fn)(const char* name, int32_t code);
typedef void (*fake_observer_fn)(const char* event);
typedef void (*fake_observe_fn)(fake_observer_fn callback);
}

// Events the fakes report (open, close, unload), in order, for the whole process.
inline std::vector<std::string>& fake_events() {
    static std::vector<std::string> events;
    return events;
}
extern "C" inline void record_fake_event(const char* event) { fake_events().push_back(event); }

// A second reference to a library the code under test loaded: the same
// instance, so the journal and answers are shared. Release() drops the
// reference so that the code under test's unload is the last one.
class FakeControl {
public:
    explicit FakeControl(const std::string& file) : dll_(file.c_str(), -1) {
        EXPECT_TRUE(dll_.Load(nullptr, -1)) << dll_.LastError();
        journal_ = reinterpret_cast<fake_journal_fn>(dll_.GetSymbol("fake_journal"));
        answer_ = reinterpret_cast<fake_answer_fn>(dll_.GetSymbol("fake_answer"));
        observe_ = reinterpret_cast<fake_observe_fn>(dll_.GetSymbol("fake_observe"));
        EXPECT_TRUE(journal_ && answer_ && observe_);
    }
    std::string journal() const { return journal_(); }
    void answer(const char* entry_point, int32_t code) { answer_(entry_point, code); }
    void observe() { observe_(&record_fake_event); }
    void release() { dll_.Unload(); }

private:
    QZ_VRN::uDll dll_;
    fake_journal_fn journal_ = nullptr;
    fake_answer_fn answer_ = nullptr;
    fake_observe_fn observe_ = nullptr;
};

}  // namespace qlx_test

#endif
