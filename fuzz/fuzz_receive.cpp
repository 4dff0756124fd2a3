// Arbitrary messages from the probe reach the transport and the dispatcher
// while a call waits, with host objects registered (receive_session.h).
#include <cstddef>
#include <cstdint>

#include "receive_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    receive_fuzz::run_input(data, size);
    return 0;
}
