// Only a regular file is a capture file: a named pipe, whose writes wait
// for a reader once its buffer is full, and a device are refused at once.
#include <gtest/gtest.h>

#include <string>

#include "capture/traffic_capture.h"
#include "platform/win32/windows_api.h"

using namespace QZ_VRN;

TEST(Win32CaptureFile, WhatIsNotARegularFileIsRefused) {
    const std::string pipe =
        "\\\\.\\pipe\\qlx_capture_test_" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 0, 4096, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {{"a named pipe", pipe}, {"a device", "NUL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        bool started = traffic_capture_start(c.path.c_str(), why);
        traffic_capture_stop();
        EXPECT_FALSE(started);
        EXPECT_EQ("cannot create file " + c.path + ": not a regular file", why);
        EXPECT_FALSE(traffic_capture_on.load());
    }
    CloseHandle(server);
}
