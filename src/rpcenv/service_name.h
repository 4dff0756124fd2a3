// A service name is stem, colon, number ("qlx770:3").
#ifndef QLX_SERVICE_NAME_H
#define QLX_SERVICE_NAME_H

#include <cstdint>
#include <string>

namespace QZ_VRN {

struct ServiceNameParts {
    std::string stem;    // text before the first colon; the whole name without one
    int32_t number = 0;  // atoi of the text after the first colon; 0 without one
};

// A null name gives the empty stem and 0.
ServiceNameParts split_service_name(const char* name);

}  // namespace QZ_VRN

#endif
