/*
 * Finds an embedded object by name in a table that ends at a null name and copies its bytes into a
 * static map on first request. Later calls return the same vector, and references stay valid
 * because map insertions do not move elements.
 */
#include "test_objects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace modload_test {

struct EmbeddedObject {
    const char* name;
    const unsigned char* bytes;
    size_t size;
};
extern const EmbeddedObject embedded_objects[];

const std::vector<uint8_t>& test_object(const char* name) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    for (const EmbeddedObject* o = embedded_objects; o->name != nullptr; ++o)
        if (std::strcmp(o->name, name) == 0)
            return cache.emplace(name, std::vector<uint8_t>(o->bytes, o->bytes + o->size)).first->second;
    // A missing object is a build mistake, so the program stops here and no test runs on empty
    // bytes.
    std::fprintf(stderr, "no test object named %s\n", name);
    std::abort();
}

}  // namespace modload_test
