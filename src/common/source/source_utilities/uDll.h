// One library loaded at run time.
#ifndef QLX_UDLL_H
#define QLX_UDLL_H

#include <cstdint>
#include <string>

namespace QZ_VRN {

class uDll {
public:
    // Loads nothing. A null name leaves the name empty; mode -1 is stored as 0.
    uDll(const char* name, int32_t mode);
    ~uDll();
    uDll(const uDll&) = delete;
    uDll& operator=(const uDll&) = delete;

    // True at once when already loaded. A non-null name replaces the stored
    // one; mode -1 keeps the stored mode.
    bool Load(const char* name, int32_t mode);
    bool IsLoaded() const;
    // Null when nothing is loaded or the name is missing.
    void* GetSymbol(const char* name);
    // False when nothing was loaded.
    bool Unload();

    const char* LastError() const { return last_error_.c_str(); }
    const char* Name() const { return name_.c_str(); }

private:
    std::string name_;
    uint32_t mode_;
    void* module_;
    std::string last_error_;
};

}  // namespace QZ_VRN

#endif
