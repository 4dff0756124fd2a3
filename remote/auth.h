// Challenge and response over nonces from both sides: each side proves it
// holds the token by an HMAC-SHA-256 of both nonces under it, so the token
// itself never crosses the network. The labels keep a client's proof from
// being replayed as the server's.
#ifndef QLX_REMOTE_AUTH_H
#define QLX_REMOTE_AUTH_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol.h"

namespace qlx_remote {

struct Nonces {
    uint8_t client[NONCE_SIZE];
    uint8_t server[NONCE_SIZE];
};

enum class Prover { client, server };

bool make_proof(const std::string& token, const Nonces& nonces, Prover who,
                uint8_t out[PROOF_SIZE], std::string& why);
// Compares in time that does not depend on where the proofs differ.
bool proofs_equal(const uint8_t* a, const uint8_t* b);

// Reads a token file (refused when others may read it, or when it is no
// regular file) and takes its first line without the blanks around it; a
// token shorter than 16 bytes or of one repeated byte is refused.
bool load_token(const std::string& path, std::string& token, std::string& why);
// Writes a new token file: 32 random bytes hex-encoded on one line, readable
// by its owner only; an existing file is left alone and refused.
bool make_token_file(const std::string& path, std::string& why);

}  // namespace qlx_remote

#endif
