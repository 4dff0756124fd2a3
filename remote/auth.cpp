/*
 * Turns a shared token and two nonces into an HMAC proof for one role, and reads or creates the
 * file that keeps the token. make_token_file writes one line of hex, the form load_token reads
 * back, and both leave file access to the platform layer. make_proof binds the role through a
 * label placed before the nonces, and proofs_equal compares two finished proofs. Failures come
 * back as false with the reason in why.
 */
#include "auth.h"

#include <cstdio>
#include <cstring>

#include "crypto.h"
#include "secret_file.h"

namespace qlx_remote {

using namespace qlx_os;

namespace {

const char CLIENT_LABEL[] = "qlxnet client proof v1";
const char SERVER_LABEL[] = "qlxnet server proof v1";
const size_t MIN_TOKEN = 16;
const size_t MADE_TOKEN_BYTES = 32;

bool blank(char c) { return c == ' ' || c == '\t'; }

// One byte over and over (16 NULs, a row of 'x') is guessed at once.
bool one_repeated_byte(const std::string& token) {
    // Reads token[0], so the token must not be empty; load_token tests the length first.
    return token.find_first_not_of(token[0]) == std::string::npos;
}

}  // namespace

bool make_proof(const std::string& token, const Nonces& nonces, Prover who,
                uint8_t out[PROOF_SIZE], std::string& why) {
    const char* label = who == Prover::client ? CLIENT_LABEL : SERVER_LABEL;
    const size_t label_size = std::strlen(label);
    // Sized from CLIENT_LABEL for both roles, which fits because each label has 22 characters. A
    // longer server label would need a larger buffer.
    uint8_t data[sizeof CLIENT_LABEL + 2 * NONCE_SIZE];
    std::memcpy(data, label, label_size);
    std::memcpy(data + label_size, nonces.client, NONCE_SIZE);
    std::memcpy(data + label_size + NONCE_SIZE, nonces.server, NONCE_SIZE);
    return hmac_sha256(reinterpret_cast<const uint8_t*>(token.data()), token.size(), data,
                       label_size + 2 * NONCE_SIZE, out, why);
}

bool proofs_equal(const uint8_t* a, const uint8_t* b) {
    // volatile keeps the compiler from ending the loop at the first difference.
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < PROOF_SIZE; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

bool load_token(const std::string& path, std::string& token, std::string& why) {
    std::string content;
    if (!read_secret_file(path, content, why)) return false;
    // Without a line end this is npos, and substr then takes the whole content.
    const size_t end = content.find_first_of("\r\n");
    token = content.substr(0, end);
    // Blanks around the token are not part of it: a line of spaces and one
    // letter is a one-letter token.
    while (!token.empty() && blank(token.back())) token.pop_back();
    size_t first = 0;
    while (first < token.size() && blank(token[first])) ++first;
    token.erase(0, first);
    const std::string advice = "; make one with qlx_probe_server --make-token FILE";
    if (token.size() < MIN_TOKEN) {
        why = "the token in " + path + " is shorter than 16 characters" + advice;
        return false;
    }
    if (one_repeated_byte(token)) {
        why = "the token in " + path + " is one character repeated" + advice;
        return false;
    }
    return true;
}

bool make_token_file(const std::string& path, std::string& why) {
    uint8_t bytes[MADE_TOKEN_BYTES];
    if (!random_bytes(bytes, sizeof bytes, why)) return false;
    std::string text;
    for (uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    // The 32 bytes have become 64 hex characters, well over MIN_TOKEN.
    return write_secret_file(path, text + "\n", why);
}

}  // namespace qlx_remote
