/*
 * qlx4xx_varp: host library for talking to the firmware of a JTAG debug probe.
 *
 * Plain C interface, cdecl, records returned by value. Usable from C and C++.
 * One thread at a time may use the connection calls, the RPC client and the
 * data channel: they share one send buffer and one receive state.
 */
#ifndef QLX4XX_VARP_H
#define QLX4XX_VARP_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; the build checks that it agrees with the project's.
   The same version is in the DLL's version resource. */
#define QLX4XX_VARP_VERSION_MAJOR 0
#define QLX4XX_VARP_VERSION_MINOR 2
#define QLX4XX_VARP_VERSION_PATCH 0
#define QLX4XX_VARP_VERSION_STRING "0.2.0"

#if defined(_WIN32)
#  define QLX_CALL __cdecl
#  if defined(QLX4XX_VARP_BUILDING)
#    define QLX_API
#  else
     /* dllimport gives callers the real address of an export, so routines
        such as xdr_string compare equal to the library's own when passed
        back as element routines. */
#    define QLX_API __declspec(dllimport)
#  endif
#else
#  define QLX_CALL
#  define QLX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- records */

typedef struct RpcenvHandle RpcenvHandle; /* one open service; opaque */

/* The caller's connection record. 12 bytes on 32-bit Windows. A record
   may outlive its service or hold any bytes: every call that takes one
   first looks its handle up among the services open right now (at most 64
   at once), and answers a handle it does not find as it answers a NULL
   one, never reading through it. The address of a closed service's handle
   is never given to a later one. */
typedef struct EmuConnection {
    uint16_t id;          /* object called; 0 after connect, 0xFFFF = not connected */
    uint16_t pid;         /* port replies come back to */
    uint16_t sid;         /* port calls are sent to (0) */
    RpcenvHandle* handle; /* the open service; NULL = none */
} EmuConnection;

/* Marks records made by EMU_local_interface: every bit of the handle set. */
#define EMU_LOCAL_HANDLE ((RpcenvHandle*)(~(uintptr_t)0))

#define EMU_ERR_CONNECT (-2083)
#define EMU_ERR_FIRMWARE_VERSION (-290)
#define EMU_MIN_FIRMWARE_VERSION 0x01000006u /* 1.0.0.6 */

/* ------------------------------------------------------------- XDR types */

typedef enum XdrOp { XDR_OP_ENCODE = 0, XDR_OP_DECODE = 1, XDR_OP_FREE = 2 } XdrOp;

typedef struct XdrStream {
    XdrOp op;
    void* reserved;     /* never touched by the library */
    uint8_t* cursor;    /* next byte to read or write */
    uint8_t* base;      /* first byte of the buffer */
    int32_t remaining;  /* bytes left; negative once a get or put failed */
    void* user_data;    /* caller's; the RPC layer stores the connection record here */
} XdrStream;

/* Moves one object; 1 success, 0 failure. */
typedef int32_t (QLX_CALL *XdrProc)(XdrStream* xdrs, void* object);

typedef struct XdrUnionArm {
    int32_t value; /* discriminant selecting this arm */
    XdrProc proc;  /* NULL ends the table */
} XdrUnionArm;

typedef struct XdrNetobj {
    uint32_t length;
    uint8_t* bytes;
} XdrNetobj;

/* ------------------------------------------------------ connection calls */

/* Connects the probe "\\.\QLX770<device_number>" with the main name
   "qlx770.out". Every 32-bit number gives its own emulator name. The record
   has id 0 when connected, id 0xFFFF (handle NULL) when not. */
QLX_API EmuConnection QLX_CALL EMU_connect(int32_t device_number);
/* EMU_connect_named_ex into a fresh record, which is returned. */
QLX_API EmuConnection QLX_CALL EMU_connect_named(const char* emuname, const char* mainname);
/* 0, EMU_ERR_CONNECT or EMU_ERR_FIRMWARE_VERSION. Connects of emulator names
   that differ only in the case of ASCII letters share one service; the stem
   of mainname (up to ".out") must occur in emuname. A service name
   ("stem:rest of emuname") longer than 511 characters, or a firmware image
   path longer than 511 characters, fails the connect with a printed line
   rather than being cut. At the first connect of the process that gets this
   far, the firmware version (the first 127 characters of the probe's text,
   read into a buffer far larger than any version text) must be at least
   EMU_MIN_FIRMWARE_VERSION. A NULL connection gives EMU_ERR_CONNECT, and
   so does a connect made from inside an XDR routine while it works for a
   call (see clnt_call): refused at once, reported, nothing sent. */
QLX_API int32_t QLX_CALL EMU_connect_named_ex(const char* emuname, const char* mainname,
                                              EmuConnection* connection);
/* Drops the reference of the connect that gave the record's handle, closing
   the service at the last one. 0 when no connect matched the record's
   handle (NULL record or handle, or a service closed already, included),
   2 when references remain, 3 when
   the service was closed. The record itself is not changed. From a host
   procedure served while a call waits on that same service, the closing
   takes effect when the outermost wait on it returns: the procedure's
   answer still goes out, and every wait on the service then fails
   (status 8). The same holds for a disconnect made while any call on the
   service is in progress (from its result routine, or by the adapter from
   inside its own send or receive): the service closes when the outermost
   call on it ends, after the reply has been decoded, and that call returns
   8 (7 when it has no result routine). */
QLX_API int32_t QLX_CALL EMU_disconnect(EmuConnection* connection);

/* A record addressed to the probe's interface of that name (the caller's
   pid, sid and handle), or with id 0xFFFF when the probe has none (a line
   "Interface <name> not exported by <service name>" is printed) or the call
   failed. A NULL record gives id 0xFFFF and handle NULL; a record without an
   open service (handle NULL, EMU_LOCAL_HANDLE or of no open service) gives
   a copy with id 0xFFFF, and nothing is sent. */
QLX_API EmuConnection QLX_CALL EMU_load_interface(const char* name, EmuConnection* connection,
                                                  uint32_t unused);
/* A record addressed to a service registered in this library (tag 0): its
   id, the caller's pid and sid, handle EMU_LOCAL_HANDLE. id 0xFFFF when no
   such service is registered, or when the record is NULL (pid and sid 0) or
   has no open service (handle NULL, EMU_LOCAL_HANDLE or of no open
   service). */
QLX_API EmuConnection QLX_CALL EMU_local_interface(const char* name, EmuConnection* connection);
/* 0 success; value receives the property text. The only property is
   "firmware_version" (exact spelling): value receives at most its first 127
   characters and the terminator, so a buffer of 128 bytes always suffices,
   whatever the adapter writes (it is not told a size; the library reads
   through a larger area of its own). Other names: value "" and -1 or 1, the
   sign of strcmp(name, "firmware_version"), whatever the record. A NULL name
   or value is reported (standard output and the log) and gives
   E_RPCENV_NULL (-4); for "firmware_version" a NULL record or one without an
   open service is reported too and gives E_RPCENV_FILEHANDLE (-2) or
   E_RPCENV_CONN (-5), never -1. value is left alone for a NULL name and made
   "" otherwise. */
QLX_API int32_t QLX_CALL EMU_get_property(const char* name, char* value, EmuConnection* connection);
/* The id of the real-time data channel: always 0. */
QLX_API int32_t QLX_CALL EMU_getVEXAid(void);

/* ------------------------------------------------------------ RPC client */

enum {
    RPC_OK = 0,
    RPC_BAD_OBJECT = 1,
    RPC_BAD_METHOD = 2,
    RPC_CANT_DECODE_ARGS = 3,
    RPC_CANT_ENCODE_RESULT = 4,
    RPC_CANT_ENCODE_ARGS = 5,
    RPC_CANT_DECODE_RESULTS = 6,
    RPC_SEND_FAILED = 7,
    RPC_RECEIVE_FAILED = 8,
    RPC_TIMED_OUT = 9,
    RPC_BAD_REPLY = 10
};

/* A new record (release with clnt_destroy) holding the id of the probe
   object of that name (the caller fills pid, sid and handle), or NULL. The
   lookup goes through the record of the latest successful connect while
   its service stays open; without one it is refused (reported) and gives
   NULL. A NULL name gives NULL. */
QLX_API EmuConnection* QLX_CALL clnt_create(const char* name);
/* RPC status 0..10. A NULL result routine sends without waiting; a NULL
   argument pointer sends the header alone. The first reply to arrive ends
   the wait, whatever its sequence; timeout is not used. A record made by
   EMU_local_interface (handle EMU_LOCAL_HANDLE) is not called: such calls
   are not served locally, so clnt_call reports the refusal and returns 7.
   A NULL record, or one whose handle is NULL or of no open service, is
   refused the same way (7, "E_RPCENV_FILEHANDLE(-2) Invalid file handle"
   printed). A status above 10
   that a misbehaving probe puts in its reply is returned as it came.
   Waits nest when a host object served during a wait calls out: at most 64
   waits are in progress at once, so that the nesting fits the smallest
   stack a Windows thread gets. A call with a result routine made beyond
   that sends nothing, reports the refusal and returns 7; the probe's call
   that led to it gets its error answer instead of overflowing the stack.
   procedure travels in one byte: 0..255 go out as they are, a larger
   number is refused (reported, 7), nothing sent. A call, a connect or a
   channel message made from inside an XDR routine while it encodes or
   decodes for another call (the arguments or results of a call made, or of
   a host object's call being served) would build over that call's message
   or receive over its reply: it is refused at once, reported on standard
   output and in the log, and nothing is sent (a call returns 7, a connect
   EMU_ERR_CONNECT, a channel message 0, a reset does nothing). */
QLX_API uint32_t QLX_CALL clnt_call(EmuConnection* connection, uint32_t procedure,
                                    XdrProc encode_args, void* args,
                                    XdrProc decode_result, void* result, uint32_t timeout);
/* Runs routine in XDR_OP_FREE on object; its result. A NULL routine or a
   NULL object gives 0 and runs nothing. */
QLX_API int32_t QLX_CALL clnt_freeresult(XdrProc routine, void* object);
/* Releases a record made by clnt_create; NULL, a record released already
   or one clnt_create did not make does nothing. */
QLX_API void QLX_CALL clnt_destroy(EmuConnection* connection);
/* Prints "<text>; RPC Error Status: <text of the last status>" on standard
   output; a NULL text prints as empty. The record is not used. */
QLX_API void QLX_CALL clnt_perror(EmuConnection* connection, const char* text);
/* An object reference as one XDR word; decoding takes the connection the
   message came over from the stream's user_data (none: 0). A NULL record
   gives 0. */
QLX_API int32_t QLX_CALL xdr_HandleVarp(XdrStream* xdrs, void* connection);

/* ---------------------------------------------------- host-side services */

/* A handler gets the library's one record of where the call being served
   came from (id = object, sid = reply port, pid, handle); it stays valid
   for the life of the library and may be kept. Its fields describe the
   latest message received: a handler that calls out, or that keeps the
   pointer, sees them change with the calls served meanwhile; the reply of
   the call still goes where the call's own header said. */
typedef struct ProcedureEntry {
    void* (QLX_CALL *handler)(EmuConnection* caller, void* args); /* result record or NULL */
    XdrProc decode_args;   /* NULL: no arguments */
    uint32_t args_size;    /* size of the argument record */
    XdrProc encode_result; /* NULL: the method sends no reply */
    uint32_t result_size;
} ProcedureEntry;

/* count, then count entries; method n at index n. Declare tables of N
   methods with QLX_PROCEDURE_TABLE(N) and pass their address cast to
   ProcedureTable*. */
typedef struct ProcedureTable {
    uint32_t count;
    ProcedureEntry entries[1];
} ProcedureTable;

#define QLX_PROCEDURE_TABLE(n) struct { uint32_t count; ProcedureEntry entries[n]; }

typedef struct ServiceDescriptor {
    ProcedureTable* procedures;
    const char* name; /* kept by reference */
    uint32_t tag;
} ServiceDescriptor;

/* 1 when all were registered, 0 when the object table ran full. Arguments
   are decoded into a 256-byte area: a descriptor with a procedure whose
   args_size (with decode_args) exceeds 256 is refused, not registered, and
   the call answers 0; descriptors before it stay registered. Before the
   first connect of the process the object table has no free slot (0). A
   NULL services array with count above 0 gives 0; a descriptor with NULL
   procedures takes a slot whose calls are answered with status 1 (bad
   object); one with a NULL name is registered without a name
   (EMU_local_interface cannot find it). */
QLX_API int32_t QLX_CALL svc_register(ServiceDescriptor* services, uint32_t count);

/* ------------------------------------------------------ XDR memory stream
   The stream pointer of every XDR routine, and the object pointer of the
   primitives, must be valid: as in any XDR implementation they are not
   checked. Everything a peer sends is: lengths and counts are held against
   the bytes left in the stream before anything is allocated or copied. */

/* A NULL buffer makes a stream that holds nothing (every transfer fails). */
QLX_API void QLX_CALL xdrmem_create(XdrStream* xdrs, uint8_t* buffer, uint32_t size, XdrOp op);
QLX_API void QLX_CALL xdrmem_destroy(XdrStream* xdrs);
QLX_API int32_t QLX_CALL xdrmem_getlong(XdrStream* xdrs, uint32_t* value);
QLX_API int32_t QLX_CALL xdrmem_putlong(XdrStream* xdrs, const uint32_t* value);
QLX_API int32_t QLX_CALL xdrmem_getbytes(XdrStream* xdrs, uint8_t* destination, uint32_t length);
QLX_API int32_t QLX_CALL xdrmem_putbytes(XdrStream* xdrs, const uint8_t* source, uint32_t length);
QLX_API uint32_t QLX_CALL xdrmem_getpos(XdrStream* xdrs);
QLX_API int32_t QLX_CALL xdrmem_setpos(XdrStream* xdrs, uint32_t position);
QLX_API uint8_t* QLX_CALL xdrmem_inline(XdrStream* xdrs, uint32_t length);

/* ------------------------------------------------------- XDR primitives
   Each is an XdrProc; the object pointer's type is given in the comment. */

QLX_API int32_t QLX_CALL xdr_void(XdrStream* xdrs, void* object);     /* anything */
QLX_API int32_t QLX_CALL xdr_int(XdrStream* xdrs, void* object);      /* int32_t* */
QLX_API int32_t QLX_CALL xdr_u_int(XdrStream* xdrs, void* object);    /* uint32_t* */
QLX_API int32_t QLX_CALL xdr_uint32_t(XdrStream* xdrs, void* object); /* uint32_t* */
QLX_API int32_t QLX_CALL xdr_enum(XdrStream* xdrs, void* object);     /* 32-bit enum* */
QLX_API int32_t QLX_CALL xdr_bool(XdrStream* xdrs, void* object);     /* int32_t* */
QLX_API int32_t QLX_CALL xdr_short(XdrStream* xdrs, void* object);    /* int16_t* */
QLX_API int32_t QLX_CALL xdr_u_short(XdrStream* xdrs, void* object);  /* uint16_t* */
QLX_API int32_t QLX_CALL xdr_char(XdrStream* xdrs, void* object);     /* char* */
QLX_API int32_t QLX_CALL xdr_u_char(XdrStream* xdrs, void* object);   /* unsigned char* */
QLX_API int32_t QLX_CALL xdr_float(XdrStream* xdrs, void* object);    /* float* */
QLX_API int32_t QLX_CALL xdr_double(XdrStream* xdrs, void* object);   /* double* */

/* ------------------------------------------------------ XDR composites */

/* count bytes and their padding; a NULL data with a count above 0 gives 0
   (nothing moved) when encoding or decoding. */
QLX_API int32_t QLX_CALL xdr_opaque(XdrStream* xdrs, void* data, uint32_t count);
QLX_API int32_t QLX_CALL xdr_bytes(XdrStream* xdrs, uint8_t** data, uint32_t* length,
                                   uint32_t maximum);
QLX_API int32_t QLX_CALL xdr_string(XdrStream* xdrs, char** string, uint32_t maximum);
QLX_API int32_t QLX_CALL xdr_wrapstring(XdrStream* xdrs, void* object); /* char** */
QLX_API int32_t QLX_CALL xdr_netobj(XdrStream* xdrs, void* object);     /* XdrNetobj* */
/* Decoding into a NULL array: a count above the bytes left divided by 4
   (by 8 for xdr_double elements) fails before the array is allocated, as no
   element takes less, whatever the element routine. */
QLX_API int32_t QLX_CALL xdr_array(XdrStream* xdrs, void** array, uint32_t* count,
                                   uint32_t maximum, uint32_t element_size, XdrProc element);
QLX_API int32_t QLX_CALL xdr_array_same(XdrStream* xdrs, void** array, uint32_t* count,
                                        uint32_t maximum, uint32_t element_size);
QLX_API int32_t QLX_CALL xdr_vector(XdrStream* xdrs, void* array, uint32_t count,
                                    uint32_t element_size, XdrProc element);
QLX_API int32_t QLX_CALL xdr_union(XdrStream* xdrs, int32_t* discriminant, void* body,
                                   const XdrUnionArm* arms, XdrProc default_arm);
QLX_API int32_t QLX_CALL xdr_reference(XdrStream* xdrs, void** object, uint32_t size,
                                       XdrProc routine);
QLX_API int32_t QLX_CALL xdr_pointer(XdrStream* xdrs, void** object, uint32_t size,
                                     XdrProc routine);
/* Runs routine on object; xdr_string and xdr_opaque get 0xFFFFFFFF as
   their third argument. They are recognised by the address the library has
   for them and by the one the host program's references resolve to (a
   non-PIE Linux program's own PLT entry). */
QLX_API int32_t QLX_CALL call_indirect_xdr_func(XdrProc routine, XdrStream* xdrs, void* object);

/* ----------------------------------------------------- real-time channel */

/* Sends a data message to the channel (a port; EMU_getVEXAid gives 0): the
   20-byte header with the three values, then length bytes of data padded
   with zeros to a multiple of 4. 1 sent, 0 failed. A length below 0 or
   above 65535 (beyond the header's 16-bit length field and the send area),
   or data NULL with a length above 0, sends nothing and gives 0 (an error
   record in the diagnostic log, nothing on standard output). A NULL handle,
   EMU_LOCAL_HANDLE, a handle of no open service, or a service whose probe
   has gone gives 0 with the failure printed on standard output. */
QLX_API int32_t QLX_CALL vexa_send_data(RpcenvHandle* handle, uint32_t channel, uint32_t value1,
                                        uint32_t value2, uint32_t value3, int32_t length,
                                        const void* data);
/* Switches the probe's flow of channel data on (any non-zero on) or off.
   1 sent, 0 failed (a NULL handle as for vexa_send_data). */
QLX_API int32_t QLX_CALL vexa_flow_control(RpcenvHandle* handle, uint32_t channel, uint32_t on);
/* Sends a reset, then drops what the probe has queued: at most 101 drain
   passes, each taking at most 1024 messages with a short wait for each and
   ending at the first wait that finds nothing; the reset ends at the first
   pass that drops nothing. So it returns after at most 101 x 1024 messages
   even from a probe that never stops sending, and in any case once it has
   drained for 3 seconds (plus at most one short wait), however slowly the
   probe keeps sending. A NULL handle prints the
   refusal twice (the reset message, then the drain). */
QLX_API void QLX_CALL vexa_reset(RpcenvHandle* handle, uint32_t channel);
/* Takes a setting that nothing in the library reads. */
QLX_API void QLX_CALL vexa_enable_control(uint32_t setting);

#ifdef __cplusplus
}
#endif

#endif /* QLX4XX_VARP_H */
