// Only POSIX-side calls: OpenSSL's libcrypto; no protocol policy.
#include "crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace qlx_os {

bool hmac_sha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                 uint8_t out[32], std::string& why) {
    unsigned int n = 0;
    // HMAC returns null on failure. It takes the key length as an int, so key_size must fit in
    // one.
    if (!HMAC(EVP_sha256(), key, static_cast<int>(key_size), data, size, out, &n) || n != 32) {
        why = "HMAC-SHA-256 failed in libcrypto";
        return false;
    }
    return true;
}

bool random_bytes(uint8_t* out, size_t size, std::string& why) {
    // Compared with 1 because RAND_bytes may also return -1, which a plain truth test would take
    // for success.
    if (RAND_bytes(out, static_cast<int>(size)) != 1) {
        why = "no random bytes from libcrypto";
        return false;
    }
    return true;
}

}  // namespace qlx_os
