#include "real_adapter.h"

#include "platform.h"

namespace qlx_server {

using namespace qlx_remote;

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

template <class F>
void bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(library_symbol(library, name));
}

}  // namespace

bool RealAdapter::load(const std::string& path_or_stem, std::string& why) {
    const bool is_path = path_or_stem.find_first_of("/\\") != std::string::npos ||
                         ends_with(path_or_stem, ".so") || ends_with(path_or_stem, ".dll");
    static const int anchor = 0;
    path = is_path ? path_or_stem
                   : module_directory(&anchor) + path_separator() + path_or_stem + adapter_suffix();
    library = load_library(path, why);
    if (!library) return false;
    bind(library, "BRQ_Get_Version", get_version);
    bind(library, "BRQ_Get_Status", get_status);
    bind(library, "BRQ_IO_Create", create);
    bind(library, "BRQ_IO_Open", open);
    bind(library, "BRQ_IO_Close", close);
    bind(library, "BRQ_IO_Send", send);
    bind(library, "BRQ_IO_Send_V2", send_v2);
    bind(library, "BRQ_IO_Receive_Ready", receive_ready);
    bind(library, "BRQ_IO_Receive", receive);
    bind(library, "BRQ_IO_Local_Id", local_id);
    bind(library, "BRQ_IO_Get_State", get_state);
    bind(library, "BRQ_Get_Error", get_error);
    bind(library, "BRQ_IO_Get_Feature_Array", get_feature_array);
    bind(library, "BRQ_IO_Load_Application", load_application);
    bind(library, "BRQ_IO_Get_Firmware_Version", get_firmware_version);
    return true;
}

void RealAdapter::unload() {
    unload_library(library);
    *this = RealAdapter();
}

std::string RealAdapter::error_text() const {
    if (!get_error) return "BRQ_Get_Error() not found";
    const char* text = get_error();
    return text ? text : "";
}

}  // namespace qlx_server
