// The network adapter loaded by its file name from the tests' directory,
// its entry points bound, for tests that drive it without the library.
#ifndef QLX_TESTS_REMOTE_ADAPTER_API_H
#define QLX_TESTS_REMOTE_ADAPTER_API_H

#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"
#include "adapter/adapter_entry_points.h"
#include "support/test_os.h"

namespace remote_test {

// Loads the adapter when constructed and looks up its entry points one by one. If the module
// cannot be opened the constructor returns before any lookup and the slots keep their null
// defaults, so a test has to check module before it calls through one.
struct AdapterApi {
    AdapterApi() {
        module = qlx_test::open_module(e2e::in_bin(std::string("qlxnet") + e2e::adapter_suffix()));
        if (!module) return;
        bind("BRQ_IO_Open", open);
        bind("BRQ_IO_Close", close);
        bind("BRQ_IO_Send_V2", send);
        bind("BRQ_IO_Receive", receive);
        bind("BRQ_IO_Local_Id", local_id);
        bind("BRQ_IO_Get_State", get_state);
        bind("BRQ_IO_Load_Application", load_application);
        bind("BRQ_IO_Get_Firmware_Version", firmware_version);
        bind("BRQ_IO_Get_Feature_Array", features);
        bind("BRQ_Get_Error", get_error);
        bind("BRQ_Get_Version", get_version);
    }
    // The slots point into the module, so none of them may be called once this has run.
    ~AdapterApi() {
        if (module) qlx_test::close_module(module);
    }
    // F is deduced from the slot, so the field's declared type decides the cast. The compiler
    // cannot check it against the name: a name paired with a slot of another signature would still
    // build and then fail in the call.
    template <class F>
    void bind(const char* name, F& slot) {
        slot = reinterpret_cast<F>(qlx_test::module_symbol(module, name));
    }
    // The text is returned as a string of the caller's own, so a later adapter call cannot change
    // it.
    std::string error() { return get_error ? get_error() : "(no BRQ_Get_Error)"; }

    void* module = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Open_fn open = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Close_fn close = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Send_V2_fn send = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Receive_fn receive = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Local_Id_fn local_id = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Get_State_fn get_state = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Load_Application_fn load_application = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Get_Firmware_Version_fn firmware_version = nullptr;
    QZ_VRN::BRQ::BRQ_IO_Get_Feature_Array_fn features = nullptr;
    QZ_VRN::BRQ::BRQ_Get_Error_fn get_error = nullptr;
    QZ_VRN::BRQ::BRQ_Get_Version_fn get_version = nullptr;
};

}  // namespace remote_test

#endif
