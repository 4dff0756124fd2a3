// The adapter library bound by name, and the connections opened through it.
#ifndef QLX_IO_ADAPTER_PROXY_H
#define QLX_IO_ADAPTER_PROXY_H

#include <string>
#include <vector>

#include "adapter/adapter_entry_points.h"
#include "adapter/io_adapter.h"
#include "common/source/source_utilities/uDll.h"

namespace QZ_VRN { namespace BRQ {

class IOAdapterProxy_Connection : public IOAdapter_Connection {
public:
    // Puts the built-in "BRQ_Get_Error() not found" into a null BRQ_Get_Error slot.
    IOAdapterProxy_Connection(uint32_t handle, AdapterEntryPoints* entry_points);
    // Calls BRQ_IO_Close(handle) when bound.
    ~IOAdapterProxy_Connection() override;

    int32_t Local_Id(uint32_t* id) override;
    int32_t Get_State(void** block) override;
    int32_t Send(uint32_t peer, uint32_t type, const void* buffer, uint32_t length,
                 uint32_t* sent) override;
    int32_t Receive_Ready(uint32_t value) override;
    int32_t Receive(uint32_t* sender, uint32_t* type, void* buffer, uint32_t capacity,
                    uint32_t* length, int32_t timeout_ms) override;
    const char* Get_Error_Text() override;
    int32_t Get_Feature_Array(void* buffer, uint32_t capacity, uint32_t* count) override;
    int32_t Load_Application(const char* path, uint32_t feature) override;
    int32_t Get_Firmware_Version(char* text) override;
    // Null stores "Unknown Error".
    virtual void Set_Error_Text(const char* text);

private:
    uint32_t handle_;
    AdapterEntryPoints* entry_points_;
    std::string error_text_;
};

class IOAdapterProxy : public IOAdapter {
public:
    IOAdapterProxy();
    // Destroys every connection still open, in order, then unloads the library.
    ~IOAdapterProxy() override;
    IOAdapterProxy(const IOAdapterProxy&) = delete;
    IOAdapterProxy& operator=(const IOAdapterProxy&) = delete;

    const char* Get_Version() override;
    int32_t Get_Status() override;
    IOAdapter_Connection* Create(uint32_t first, uint32_t second) override;
    IOAdapter_Connection* Open(const char* location, const char* adapter_name) override;
    void Close(IOAdapter_Connection* connection) override;
    const char* Get_Error_Text() override;
    virtual void Set_Error_Text(const char* text);

    // Loads the library and binds all fifteen entry points; a second Load of
    // the same name is a no-op, of another name a failure.
    bool Load(const char* name);

private:
    // Makes and keeps the connection when the library answered 0.
    IOAdapter_Connection* adopt(int32_t code, uint32_t handle);

    AdapterEntryPoints entry_points_;
    std::vector<IOAdapter_Connection*> connections_;
    uDll library_;
    std::string error_text_;
    std::string library_name_;
};

}}  // namespace QZ_VRN::BRQ

#endif
