// json_check FILE PATH~REGEX...: parses FILE as one JSON object and checks
// that the member at each dot-separated PATH (array elements by number)
// exists and that its text matches REGEX (ECMAScript, searched). Strings
// are compared as they are, everything else as JSON writes it (true, null,
// 12). Prints one line per failure; exits 0 when every check holds.
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace {

// The member at path, or null when a step does not exist.
const nlohmann::json* member(const nlohmann::json& root, const std::string& path) {
    const nlohmann::json* at = &root;
    size_t start = 0;
    while (start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string key = path.substr(start, dot == std::string::npos ? std::string::npos
                                                                      : dot - start);
        if (at->is_object()) {
            auto found = at->find(key);
            if (found == at->end()) return nullptr;
            at = &*found;
        } else if (at->is_array()) {
            if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos)
                return nullptr;
            size_t index = std::stoul(key);
            if (index >= at->size()) return nullptr;
            at = &(*at)[index];
        } else {
            return nullptr;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return at;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: json_check FILE PATH~REGEX...\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        std::cout << "standard output is not one JSON object\n";
        return 1;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        std::string check = argv[i];
        size_t tilde = check.find('~');
        if (tilde == std::string::npos) {
            std::cout << "bad check (no ~): " << check << "\n";
            ++failures;
            continue;
        }
        std::string path = check.substr(0, tilde);
        std::string pattern = check.substr(tilde + 1);
        const nlohmann::json* found = member(root, path);
        if (found == nullptr) {
            std::cout << "JSON has no " << path << "\n";
            ++failures;
            continue;
        }
        std::string value = found->is_string() ? found->get<std::string>() : found->dump();
        if (!std::regex_search(value, std::regex(pattern))) {
            std::cout << "JSON " << path << " is '" << value << "', not matching " << pattern
                      << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
