/*
 * Holds at most one library handle per object and frees it once, either in Unload or in the
 * destructor. Load has to succeed before GetSymbol can find anything, and a failed load or lookup
 * leaves its text in last_error_ for LastError.
 */
#include "common/source/source_utilities/uDll.h"

#include "platform/dynamic_library.h"

namespace QZ_VRN {

namespace {
const size_t kMaxSymbolErrorLength = 1023;
}

uDll::uDll(const char* name, int32_t mode)
    : name_(name ? name : ""),
      mode_(mode == -1 ? 0u : static_cast<uint32_t>(mode)),
      module_(nullptr) {}

uDll::~uDll() {
    if (module_) platform::free_library(module_);
}

bool uDll::Load(const char* name, int32_t mode) {
    // This return comes before the name and mode are stored, so a new name takes effect only after
    // Unload.
    if (module_) return true;
    if (name) name_ = name;
    if (mode != -1) mode_ = static_cast<uint32_t>(mode);
    if (name_.empty()) return false;
    last_error_.clear();
    std::string code;
    module_ = platform::load_library(name_.c_str(), code);
    if (!module_) {
        last_error_ = "failed to load " + name_ + " with error code " + code;
        return false;
    }
    return true;
}

bool uDll::IsLoaded() const { return module_ != nullptr; }

void* uDll::GetSymbol(const char* name) {
    if (!module_) return nullptr;
    last_error_.clear();
    if (!name) return nullptr;
    std::string code;
    void* address = platform::find_symbol(module_, name, code);
    if (!address) {
        last_error_ = "GetLastError() returned " + code;
        if (last_error_.size() > kMaxSymbolErrorLength) last_error_.resize(kMaxSymbolErrorLength);
    }
    return address;
}

bool uDll::Unload() {
    if (!module_) return false;
    last_error_.clear();
    platform::free_library(module_);
    // Null keeps the destructor from freeing the same module a second time.
    module_ = nullptr;
    return true;
}

}  // namespace QZ_VRN
