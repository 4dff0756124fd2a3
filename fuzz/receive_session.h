// The receive path under arbitrary probe traffic: one connection to the
// simulated probe, made once per process, with host objects registered, and
// a call that waits while the fuzzer's messages arrive ahead of its reply.
// Shared by the fuzz target and the regression tests that replay inputs.
#ifndef QLX_FUZZ_RECEIVE_SESSION_H
#define QLX_FUZZ_RECEIVE_SESSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qlx4xx_varp.h"

namespace receive_fuzz {

// Connects to the simulated probe and registers the host objects; false
// when the connect failed. Later calls only answer the first one's result.
bool open_session();
const EmuConnection& session_record();

// Splits the input into messages (each a 16-bit length, least significant
// byte first, and that many bytes; a short last piece is taken as it is),
// queues them for the host ahead of everything else, then makes one call
// whose wait receives them all, and clears what is left. Answers the call's
// RPC status.
uint32_t run_input(const uint8_t* data, size_t size);

// The messages as one input in the format above (for seeds).
std::vector<uint8_t> join_messages(const std::vector<std::vector<uint8_t>>& messages);

}  // namespace receive_fuzz

#endif
