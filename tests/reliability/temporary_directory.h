// Points the temporary directory (where the diagnostic log goes) at a
// test's own scratch directory, for tests that link the static layers and
// so cannot use the end-to-end support.
#ifndef QLX_TESTS_RELIABILITY_TEMPORARY_DIRECTORY_H
#define QLX_TESTS_RELIABILITY_TEMPORARY_DIRECTORY_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/scratch_directory.h"
#include "support/test_os.h"

namespace qlx_test {

class OwnTemporaryDirectory : public ::testing::Test {
protected:
    OwnTemporaryDirectory() { set_temporary_directory(scratch_.path()); }
    ScratchDirectory scratch_;
};

}  // namespace qlx_test

#endif
