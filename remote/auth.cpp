#include "auth.h"

#include <cstring>

#include "platform.h"

namespace qlx_remote {

namespace {

const char CLIENT_LABEL[] = "qlxnet client proof v1";
const char SERVER_LABEL[] = "qlxnet server proof v1";
const size_t MIN_TOKEN = 16;

}  // namespace

bool make_proof(const std::string& token, const Nonces& nonces, Prover who,
                uint8_t out[PROOF_SIZE], std::string& why) {
    const char* label = who == Prover::client ? CLIENT_LABEL : SERVER_LABEL;
    const size_t label_size = std::strlen(label);
    uint8_t data[sizeof CLIENT_LABEL + 2 * NONCE_SIZE];
    std::memcpy(data, label, label_size);
    std::memcpy(data + label_size, nonces.client, NONCE_SIZE);
    std::memcpy(data + label_size + NONCE_SIZE, nonces.server, NONCE_SIZE);
    return hmac_sha256(reinterpret_cast<const uint8_t*>(token.data()), token.size(), data,
                       label_size + 2 * NONCE_SIZE, out, why);
}

bool proofs_equal(const uint8_t* a, const uint8_t* b) {
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < PROOF_SIZE; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

bool load_token(const std::string& path, std::string& token, std::string& why) {
    std::string content;
    if (!read_secret_file(path, content, why)) return false;
    const size_t end = content.find_first_of("\r\n");
    token = content.substr(0, end);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
    if (token.size() < MIN_TOKEN) {
        why = "the token in " + path + " is shorter than 16 characters";
        return false;
    }
    return true;
}

}  // namespace qlx_remote
