// The library's own address for a routine that a host holds under another
// one. The composite routines recognise some routines by address; a non-PIE
// Linux host passes its PLT entry's address for them, and without this
// mapping xdr_string would be called with two arguments only.
#include <cstddef>
#include <cstdint>

#include "platform/export_address.h"
#include "qlx4xx_varp.h"
#include "rpc/xdr_composite.h"

namespace QZ_VRN {

namespace {

template <typename Routine>
XdrProc as_xdr_proc(Routine routine) {
    return reinterpret_cast<XdrProc>(reinterpret_cast<uintptr_t>(routine));
}

struct NamedRoutine {
    const char* name;
    XdrProc own;
};

struct Alias {
    XdrProc host;
    XdrProc own;
};

constexpr size_t recognised_count = 8;

// The second addresses, found once; empty for every host but a non-PIE one
// (or one under a sanitizer runtime), so that the usual lookup is one test of
// a count.
struct AliasTable {
    Alias aliases[recognised_count];
    size_t count = 0;

    AliasTable() {
        // Every routine the composite routines compare an element routine
        // with: the two called with a third argument, the word routines of
        // the fast path for arrays, and xdr_double, held to 8 stream bytes
        // an element.
        const NamedRoutine recognised[] = {
            {"xdr_string", as_xdr_proc(&xdr_string)}, {"xdr_opaque", as_xdr_proc(&xdr_opaque)},
            {"xdr_u_int", as_xdr_proc(&xdr_u_int)},   {"xdr_int", as_xdr_proc(&xdr_int)},
            {"xdr_uint32_t", as_xdr_proc(&xdr_uint32_t)}, {"xdr_enum", as_xdr_proc(&xdr_enum)},
            {"xdr_float", as_xdr_proc(&xdr_float)},   {"xdr_double", as_xdr_proc(&xdr_double)},
        };
        static_assert(sizeof recognised / sizeof recognised[0] == recognised_count,
                      "one alias slot per recognised routine");
        for (const NamedRoutine& routine : recognised) {
            void* host = platform::host_address_of_export(
                routine.name, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(routine.own)));
            if (host != nullptr) aliases[count++] = {as_xdr_proc(host), routine.own};
        }
    }
};

}  // namespace

XdrProc xdr_own_routine(XdrProc routine) {
    static const AliasTable table;
    for (size_t i = 0; i < table.count; ++i) {
        if (table.aliases[i].host == routine) return table.aliases[i].own;
    }
    return routine;
}

}  // namespace QZ_VRN
