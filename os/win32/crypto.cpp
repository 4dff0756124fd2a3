// Only Win32 calls (BCrypt); no protocol policy.
#include "crypto.h"

#include "windows_api.h"

#include <bcrypt.h>

#include <cstdio>

namespace qlx_os {

// Each step runs only while s is not negative, so the status of the first failure survives to the
// message. Handles that were not made stay null and are skipped in the cleanup.
bool hmac_sha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                 uint8_t out[32], std::string& why) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The HMAC flag makes BCryptCreateHash take its secret as the HMAC key.
    NTSTATUS s = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                             BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (s >= 0)
        s = BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key),
                             static_cast<ULONG>(key_size), 0);
    if (s >= 0) s = BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0);
    if (s >= 0) s = BCryptFinishHash(hash, out, 32, 0);
    // The hash was created from the provider, so it is destroyed before the provider is closed.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (s < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(s));
        why = std::string("HMAC-SHA-256 failed in BCrypt, status ") + code;
        return false;
    }
    return true;
}

bool random_bytes(uint8_t* out, size_t size, std::string& why) {
    // BCrypt accepts a null algorithm handle here because the flag selects the system's own
    // generator.
    const NTSTATUS s = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (s < 0) {
        why = "no random bytes from BCrypt";
        return false;
    }
    return true;
}

}  // namespace qlx_os
