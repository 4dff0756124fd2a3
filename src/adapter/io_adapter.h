// One loaded adapter library (IOAdapter) and one connection through it
// (IOAdapter_Connection). Neither throws; failures leave a text behind.
#ifndef QLX_IO_ADAPTER_H
#define QLX_IO_ADAPTER_H

#include <cstdint>

namespace QZ_VRN { namespace BRQ {

class IOAdapter_Connection {
public:
    virtual ~IOAdapter_Connection() {}
    virtual int32_t Local_Id(uint32_t* id) = 0;
    // A state (0 ready, 2 with a block), not a failure code.
    virtual int32_t Get_State(void** block) = 0;
    // BRQ_IO_Send_V2 when bound, else BRQ_IO_Send. sent may be null.
    virtual int32_t Send(uint32_t peer, uint32_t type, const void* buffer, uint32_t length,
                         uint32_t* sent) = 0;
    virtual int32_t Receive_Ready(uint32_t value) = 0;
    virtual int32_t Receive(uint32_t* sender, uint32_t* type, void* buffer, uint32_t capacity,
                            uint32_t* length, int32_t timeout_ms) = 0;
    // Text of the last failure on this connection.
    virtual const char* Get_Error_Text() = 0;
    virtual int32_t Get_Feature_Array(void* buffer, uint32_t capacity, uint32_t* count) = 0;
    virtual int32_t Load_Application(const char* path, uint32_t feature) = 0;
    virtual int32_t Get_Firmware_Version(char* text) = 0;
};

class IOAdapter {
public:
    virtual ~IOAdapter() {}
    virtual const char* Get_Version() = 0;
    virtual int32_t Get_Status() = 0;
    virtual IOAdapter_Connection* Create(uint32_t first, uint32_t second) = 0;
    // New connection owned by the adapter, or null (see Get_Error_Text).
    virtual IOAdapter_Connection* Open(const char* location, const char* adapter_name) = 0;
    // Destroys a connection this adapter made; any other pointer is ignored.
    virtual void Close(IOAdapter_Connection* connection) = 0;
    virtual const char* Get_Error_Text() = 0;
};

}}  // namespace QZ_VRN::BRQ

#endif
