// The OS's cryptography for the token proofs: libcrypto on POSIX, BCrypt on
// Windows. Each answers false with the reason in why.
#ifndef QLX_OS_CRYPTO_H
#define QLX_OS_CRYPTO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlx_os {

// HMAC-SHA-256 of data under key.
bool hmac_sha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                 uint8_t out[32], std::string& why);
// Bytes from the OS's cryptographic generator.
bool random_bytes(uint8_t* out, size_t size, std::string& why);

}  // namespace qlx_os

#endif
