// Points the temporary directory (where the diagnostic log goes) at a
// test's own scratch directory, for tests that link the static layers and
// so cannot use the end-to-end support.
#ifndef QLX_TESTS_RELIABILITY_TEMPORARY_DIRECTORY_H
#define QLX_TESTS_RELIABILITY_TEMPORARY_DIRECTORY_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/scratch_directory.h"

namespace qlx_test {

inline void set_temporary_directory(const std::string& path) {
#if defined(_WIN32)
    _putenv_s("TMP", path.c_str());
    _putenv_s("TEMP", path.c_str());
#else
    setenv("TMPDIR", path.c_str(), 1);
#endif
}

class OwnTemporaryDirectory : public ::testing::Test {
protected:
    OwnTemporaryDirectory() { set_temporary_directory(scratch_.path()); }
    ScratchDirectory scratch_;
};

}  // namespace qlx_test

#endif
