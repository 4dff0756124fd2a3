// Runs this test program once more as a second process, so that a test can
// show what another process sees of a file this one holds.
#ifndef QLX_TESTS_CAPTURE_THIS_PROGRAM_H
#define QLX_TESTS_CAPTURE_THIS_PROGRAM_H

#include <string>
#include <vector>

namespace qlx_test {

// Starts this program with the arguments and this process's environment,
// and waits for it: its exit code, or -1 when it could not be started.
int run_this_program(const std::vector<std::string>& arguments);

}  // namespace qlx_test

#endif
