// A file that others may open at the same time, guarded by its own lock.
#ifndef QLX_UFILE_H
#define QLX_UFILE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "common/source/source_utilities/uMutex.h"

namespace QZ_VRN {

class uFile {
public:
    uFile();
    virtual ~uFile();
    uFile(const uFile&) = delete;
    uFile& operator=(const uFile&) = delete;

    // A non-null name replaces the stored one. Returns whether the file is open.
    bool Open(const char* name, const char* mode);
    // True when a stream was open.
    bool Close();
    bool IsOpen() const;
    // Bytes written; 0 when not open.
    size_t Write(const void* bytes, size_t count);
    // False when not open or the flush failed.
    bool Flush();

private:
    bool open_;
    std::string name_;
    const char* mode_;
    std::FILE* stream_;
    uMutex guard_;
};

}  // namespace QZ_VRN

#endif
