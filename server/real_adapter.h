// The adapter library the server serves: the one named on its command line,
// loaded once, its fifteen entry points bound by name.
#ifndef QLX_SERVER_REAL_ADAPTER_H
#define QLX_SERVER_REAL_ADAPTER_H

#include <string>

#include "entry_point_types.h"

namespace qlx_server {

struct RealAdapter {
    qlx_remote::Get_Version_fn get_version = nullptr;
    qlx_remote::Get_Status_fn get_status = nullptr;
    qlx_remote::Create_fn create = nullptr;
    qlx_remote::Open_fn open = nullptr;
    qlx_remote::Close_fn close = nullptr;
    qlx_remote::Send_fn send = nullptr;
    qlx_remote::Send_V2_fn send_v2 = nullptr;
    qlx_remote::Receive_Ready_fn receive_ready = nullptr;
    qlx_remote::Receive_fn receive = nullptr;
    qlx_remote::Local_Id_fn local_id = nullptr;
    qlx_remote::Get_State_fn get_state = nullptr;
    qlx_remote::Get_Error_fn get_error = nullptr;
    qlx_remote::Get_Feature_Array_fn get_feature_array = nullptr;
    qlx_remote::Load_Application_fn load_application = nullptr;
    qlx_remote::Get_Firmware_Version_fn get_firmware_version = nullptr;

    void* library = nullptr;
    std::string path;

    // PATH_OR_STEM: a path (it holds a separator or ends in .so / .dll) is
    // loaded as given; a stem becomes <server's directory>/<stem>_io.so|.dll.
    bool load(const std::string& path_or_stem, std::string& why);
    void unload();
    // The adapter's error text after a failure, or a stand-in when it has none.
    std::string error_text() const;
};

}  // namespace qlx_server

#endif
