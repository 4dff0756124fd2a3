// One entry point defined against the adapter ABI's declarations, the way
// the simulated probe and the network adapter define theirs: as the list
// says it, or, with ABI_CASE set, wrong in one way. The wrong ones must not
// compile.
#include "adapter/adapter_entry_points.h"

QLX_ADAPTER_DECLARE_EXPORTS()

extern "C" {

#if !defined(ABI_CASE)
int32_t QLX_CALL BRQ_IO_Local_Id(uint32_t h, uint32_t* id) {
    *id = h;
    return 0;
}
#elif ABI_CASE == 1  // a parameter of another type
int32_t QLX_CALL BRQ_IO_Local_Id(uint32_t h, int32_t* id) {
    *id = static_cast<int32_t>(h);
    return 0;
}
#elif ABI_CASE == 2  // one parameter more
int32_t QLX_CALL BRQ_IO_Local_Id(uint32_t h, uint32_t* id, uint32_t preset) {
    *id = h + preset;
    return 0;
}
#elif ABI_CASE == 3  // another result type
uint32_t QLX_CALL BRQ_IO_Local_Id(uint32_t h, uint32_t* id) {
    *id = h;
    return 0;
}
#endif

}  // extern "C"
