/*
 * Supplies the fallback error function, whose constant text stays valid for the whole process.
 */
#include "adapter/adapter_entry_points.h"

namespace QZ_VRN { namespace BRQ {

namespace {
extern "C" const char* QLX_CALL get_error_not_found(void) { return missing_text::BRQ_Get_Error; }
}  // namespace

BRQ_Get_Error_fn builtin_get_error() { return &get_error_not_found; }

}}  // namespace QZ_VRN::BRQ
