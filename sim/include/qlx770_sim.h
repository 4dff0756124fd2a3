/*
 * qlx770_io: the simulated probe. An I/O adapter library whose far side is a
 * firmware simulator instead of a cable and a probe.
 *
 * Two groups of exports:
 *  - the fifteen adapter entry points (BRQ_*), which the host library binds
 *    by name, and
 *  - the control and inspection API (qsim_*), for tests: faults, records of
 *    every call and message, messages queued by hand, target memory.
 *
 * Every function is plain C, cdecl, with 32-bit values. Tests reach the very
 * instance the host library loaded by linking qlx770_io or by loading it by
 * name (dlopen / LoadLibrary of an already loaded module gives the same one).
 *
 * The probe has no thread of its own: everything the firmware does happens
 * synchronously inside BRQ_IO_Send / BRQ_IO_Send_V2, which queue the
 * firmware's answers; BRQ_IO_Receive with an empty queue answers -9 at once,
 * whatever the time-out. No function ever blocks. See docs/simulator.md.
 */
#ifndef QLX770_SIM_H
#define QLX770_SIM_H

#include <stdint.h>

#if defined(_WIN32)
#  define QSIM_CALL __cdecl
#  define QSIM_API
#else
#  define QSIM_CALL
#  define QSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ result codes */

#define QSIM_OK 0
#define QSIM_ERR_PARAM (-1)      /* null pointer or argument out of range */
#define QSIM_ERR_HANDLE (-2)     /* no open connection with that handle */
#define QSIM_ERR_IMAGE (-3)      /* firmware image missing or malformed */
#define QSIM_ERR_STATE (-4)      /* not possible in the probe's current state */
#define QSIM_ERR_TOO_MANY (-5)   /* every connection slot is in use */
#define QSIM_ERR_UNPLUGGED (-6)  /* the probe went away (fault QSIM_FAULT_UNPLUG) */
#define QSIM_ERR_TOO_LARGE (-7)  /* message larger than the limit or the capacity */
#define QSIM_ERR_LOADER (-8)     /* loader function misused or out of target memory */
#define QSIM_NO_MESSAGE (-9)     /* receive: nothing queued (not an error) */
#define QSIM_ERR_INJECTED (-10)  /* default code of an injected entry-point fault */

/* ------------------------------------------------------- fixed identities */

#define QSIM_HANDSHAKE_REQUEST 0xECCCECCCu
#define QSIM_CLIENT_ID_BASE 0x00C1D000u  /* client id = base + ordinal */
#define QSIM_LOCAL_ID_BASE 0x51u         /* local id = base + ordinal (image may fix it) */
#define QSIM_DEFAULT_PROBE_PORT 0x0E00u  /* port the probe's own calls get replies on */
#define QSIM_LOADER_BLOCK_MAGIC 0x0FACE0FFu
#define QSIM_MAX_CONNECTIONS 16
#define QSIM_MAX_SEND 65560u             /* largest message BRQ_IO_Send accepts */

/* Probe states, as BRQ_IO_Get_State reports them. */
#define QSIM_STATE_RUNNING 0
#define QSIM_STATE_LOADER 2
#define QSIM_STATE_NO_FIRMWARE 3         /* opened, no image loaded yet */

/* --------------------------------------------------- adapter entry points */

QSIM_API const char* QSIM_CALL BRQ_Get_Version(void);
QSIM_API int32_t QSIM_CALL BRQ_Get_Status(void);
QSIM_API int32_t QSIM_CALL BRQ_IO_Create(uint32_t first, uint32_t second, uint32_t* h);
QSIM_API int32_t QSIM_CALL BRQ_IO_Open(const char* location, const char* adapter_name,
                                       uint32_t* h);
QSIM_API int32_t QSIM_CALL BRQ_IO_Close(uint32_t h);
QSIM_API int32_t QSIM_CALL BRQ_IO_Send(uint32_t h, uint32_t peer, uint32_t type,
                                       const void* buffer, uint32_t length);
QSIM_API int32_t QSIM_CALL BRQ_IO_Send_V2(uint32_t h, uint32_t peer, uint32_t type,
                                          const void* buffer, uint32_t length, uint32_t* sent);
QSIM_API int32_t QSIM_CALL BRQ_IO_Receive_Ready(uint32_t h, uint32_t value);
QSIM_API int32_t QSIM_CALL BRQ_IO_Receive(uint32_t h, uint32_t* sender, uint32_t* type,
                                          void* buffer, uint32_t capacity, uint32_t* length,
                                          int32_t timeout_ms);
QSIM_API int32_t QSIM_CALL BRQ_IO_Local_Id(uint32_t h, uint32_t* id);
QSIM_API int32_t QSIM_CALL BRQ_IO_Get_State(uint32_t h, void** block);
QSIM_API const char* QSIM_CALL BRQ_Get_Error(void);
QSIM_API int32_t QSIM_CALL BRQ_IO_Get_Feature_Array(uint32_t h, void* buffer, uint32_t capacity,
                                                    uint32_t* count);
QSIM_API int32_t QSIM_CALL BRQ_IO_Load_Application(uint32_t h, const char* path,
                                                   uint32_t feature);
QSIM_API int32_t QSIM_CALL BRQ_IO_Get_Firmware_Version(uint32_t h, char* text);

/* Everything the simulator counts calls of: the entry points, then the
   functions of the loader state block. */
typedef enum qsim_entry {
    QSIM_BRQ_Get_Version = 0,
    QSIM_BRQ_Get_Status,
    QSIM_BRQ_IO_Create,
    QSIM_BRQ_IO_Open,
    QSIM_BRQ_IO_Close,
    QSIM_BRQ_IO_Send,
    QSIM_BRQ_IO_Send_V2,
    QSIM_BRQ_IO_Receive_Ready,
    QSIM_BRQ_IO_Receive,
    QSIM_BRQ_IO_Local_Id,
    QSIM_BRQ_IO_Get_State,
    QSIM_BRQ_Get_Error,
    QSIM_BRQ_IO_Get_Feature_Array,
    QSIM_BRQ_IO_Load_Application,
    QSIM_BRQ_IO_Get_Firmware_Version,
    QSIM_LOADER_CONNECT,
    QSIM_LOADER_WRITE,
    QSIM_LOADER_READ,
    QSIM_LOADER_FILL,
    QSIM_LOADER_START,
    QSIM_LOADER_CLOSE,
    QSIM_ENTRY_COUNT
} qsim_entry;

/* ------------------------------------------------------------------ faults */

typedef enum qsim_fault_kind {
    /* `entry` fails with `code` and `text` at its nth call counted from when
       the fault was set (and at every later one when `sticky`). */
    QSIM_FAULT_ENTRY = 1,
    /* The handshake answer is `value` bytes long (the client id, then zeros;
       0 = no answer at all). */
    QSIM_FAULT_HANDSHAKE_SIZE,
    /* The nth RPC call the probe receives is swallowed and the probe goes
       away: every later receive fails with `code` (default QSIM_ERR_UNPLUGGED)
       and `text`, every later send too. */
    QSIM_FAULT_UNPLUG,
    /* The probe never stops sending: every receive that finds the queue
       empty answers -9 and queues another channel data message. */
    QSIM_FAULT_FLOOD,
    /* The nth RPC reply the probe sends is cut to `value` bytes. */
    QSIM_FAULT_REPLY_SHORT,
    /* The nth reply carries direction byte `value`. */
    QSIM_FAULT_REPLY_DIRECTION,
    /* The nth reply carries status `value` and the header alone. */
    QSIM_FAULT_REPLY_STATUS,
    /* The nth reply carries sequence `value`. */
    QSIM_FAULT_REPLY_SEQUENCE,
    /* The nth receive that delivers a message reports length `value` (may be
       above the capacity; only what fits is written). */
    QSIM_FAULT_OVERSIZE,
    /* Before the nth reply the probe calls host object `value`, method
       `code`, with no arguments (its reply is recorded and dropped). */
    QSIM_FAULT_CALL_BEFORE_REPLY
} qsim_fault_kind;

typedef struct qsim_fault {
    int32_t kind;         /* qsim_fault_kind */
    uint32_t connection;  /* handle it applies to; 0 = every connection */
    int32_t entry;        /* qsim_entry, for QSIM_FAULT_ENTRY */
    uint32_t nth;         /* 1 = the next one; 0 is taken as 1 */
    uint32_t value;       /* kind-specific, see above */
    int32_t code;         /* result to give; 0 = the kind's default */
    int32_t sticky;       /* non-zero: fires at the nth and every later time */
    char text[160];       /* text BRQ_Get_Error gives; empty = a default text */
} qsim_fault;

/* Adds a fault; answers its id (> 0) or QSIM_ERR_PARAM. */
QSIM_API int32_t QSIM_CALL qsim_set_fault(const qsim_fault* fault);
/* Removes the fault with that id (0 = all faults); answers 0 or QSIM_ERR_PARAM. */
QSIM_API int32_t QSIM_CALL qsim_clear_fault(int32_t id);
/* How many times the fault fired so far (-1 for an unknown id). */
QSIM_API int32_t QSIM_CALL qsim_fault_fired(int32_t id);

/* --------------------------------------------------------- state and calls */

/* Closes every connection and forgets every record, fault, count and the
   remembered image: the module is as freshly loaded. */
QSIM_API void QSIM_CALL qsim_reset(void);
/* Number of open connections. */
QSIM_API uint32_t QSIM_CALL qsim_connection_count(void);
/* Handle of the index-th open connection, oldest first; 0 when none. */
QSIM_API uint32_t QSIM_CALL qsim_connection_handle(uint32_t index);

typedef struct qsim_connection_info {
    uint32_t handle;
    uint32_t ordinal;       /* 0 for the first connection since load/reset */
    uint32_t client_id;
    uint32_t local_id;
    uint32_t probe_port;
    int32_t state;          /* QSIM_STATE_* or the image's other state */
    int32_t handshakes;     /* handshakes answered */
    int32_t flow_on;        /* data channel flow */
    uint32_t queued;        /* messages waiting for the host */
    uint32_t refused;       /* messages refused (bad client id, not running, ...) */
    uint32_t pending_calls; /* calls of the probe to the host not yet answered */
    uint32_t control_word;  /* last value of object 0 method 7 */
    uint32_t start_entry;   /* entry address given to the loader's start */
    char location[128];     /* as given to BRQ_IO_Open */
    char adapter_name[64];
    char image_path[512];   /* last image loaded ("" when none) */
    char version[128];
} qsim_connection_info;

/* Fills *info for connection h (0 = the newest); 0, QSIM_ERR_HANDLE or QSIM_ERR_PARAM. */
QSIM_API int32_t QSIM_CALL qsim_get_connection(uint32_t h, qsim_connection_info* info);

/* Calls made to an entry point or loader function since load/reset. */
QSIM_API uint32_t QSIM_CALL qsim_entry_calls(int32_t entry);

typedef struct qsim_call_record {
    int32_t entry;          /* qsim_entry */
    uint32_t connection;    /* handle (0 for entry points without one) */
    int32_t result;
    char arguments[600];    /* e.g. "location=qlx770:3 adapter=brq_io" */
} qsim_call_record;

/* Total number of calls recorded (all entry points, in order). */
QSIM_API uint32_t QSIM_CALL qsim_call_count(void);
/* The index-th call; 0 or QSIM_ERR_PARAM. Only the first 100000 calls are kept. */
QSIM_API int32_t QSIM_CALL qsim_get_call(uint32_t index, qsim_call_record* record);

/* ----------------------------------------------------------------- messages */

typedef struct qsim_message_info {
    uint32_t connection;
    uint32_t peer;          /* destination value the host passed */
    uint32_t type;
    uint32_t length;
    int32_t result;         /* what the send answered */
} qsim_message_info;

/* Messages the host sent (every send call, accepted or not). */
QSIM_API uint32_t QSIM_CALL qsim_sent_count(void);
/* Copies the index-th sent message: info, and up to capacity bytes.
   0 or QSIM_ERR_PARAM. Only the first 100000 messages are kept. */
QSIM_API int32_t QSIM_CALL qsim_sent_message(uint32_t index, qsim_message_info* info,
                                             void* buffer, uint32_t capacity);
/* Messages handed to the host by receives, same shape. */
QSIM_API uint32_t QSIM_CALL qsim_received_count(void);
QSIM_API int32_t QSIM_CALL qsim_received_message(uint32_t index, qsim_message_info* info,
                                                 void* buffer, uint32_t capacity);

/* Queues a message for the host at the back of the connection's queue
   (h 0 = the newest connection). 0, QSIM_ERR_HANDLE or QSIM_ERR_PARAM. */
QSIM_API int32_t QSIM_CALL qsim_queue_message(uint32_t h, uint32_t type, const void* bytes,
                                              uint32_t length);
/* Drops every queued message of the connection; answers how many. */
QSIM_API int32_t QSIM_CALL qsim_clear_queue(uint32_t h);

/* ------------------------------------------------------------------- events */

typedef enum qsim_event_kind {
    QSIM_EVENT_HANDSHAKE = 1,     /* answered a handshake; value = client id */
    QSIM_EVENT_REFUSED,           /* message dropped; value = client id it carried */
    QSIM_EVENT_MALFORMED,         /* undecodable message dropped */
    QSIM_EVENT_CALL,              /* RPC call served; value = object << 16 | method */
    QSIM_EVENT_HOST_CALL,         /* probe called the host; value = object << 16 | method */
    QSIM_EVENT_HOST_REPLY,        /* the host answered a probe call; value = status */
    QSIM_EVENT_STRAY_REPLY,       /* a reply nobody waited for */
    QSIM_EVENT_SEQUENCE_MISMATCH, /* host reply with another sequence; value = it */
    QSIM_EVENT_CHANNEL_DATA,      /* value = payload length */
    QSIM_EVENT_CHANNEL_FLOW,      /* value = 1 on, 0 off */
    QSIM_EVENT_CHANNEL_RESET,     /* value = messages cleared */
    QSIM_EVENT_UNROUTED,          /* message to a port nobody listens on; value = type */
    QSIM_EVENT_LOADER             /* loader function used; value = qsim_entry */
} qsim_event_kind;

typedef struct qsim_event {
    int32_t kind;
    uint32_t connection;
    uint32_t value;
    uint32_t words[3];      /* channel words 1..3; for calls: sequence, reply port, status */
    char text[200];
} qsim_event;

QSIM_API uint32_t QSIM_CALL qsim_event_count(void);
/* 0 or QSIM_ERR_PARAM. Only the first 100000 events are kept. */
QSIM_API int32_t QSIM_CALL qsim_get_event(uint32_t index, qsim_event* event);
/* Number of recorded events of one kind. */
QSIM_API uint32_t QSIM_CALL qsim_event_kind_count(int32_t kind);

/* ------------------------------------------------------------ target memory */

/* Read or write the simulated target memory of a connection directly.
   0, QSIM_ERR_HANDLE or QSIM_ERR_PARAM (range outside the memory). */
QSIM_API int32_t QSIM_CALL qsim_read_memory(uint32_t h, uint32_t address, void* buffer,
                                            uint32_t length);
QSIM_API int32_t QSIM_CALL qsim_write_memory(uint32_t h, uint32_t address, const void* buffer,
                                             uint32_t length);

/* ------------------------------------------------------------- the core */

/* What the core object's call method (method 0) answers in its first word. */
#define QSIM_CORE_RETURNED 0      /* the function returned; value = r0 */
#define QSIM_CORE_STEP_LIMIT 1    /* the step limit ran out first; pc = where it was */
#define QSIM_CORE_MEMORY_FAULT 2  /* an access outside the regions or against their
                                     permissions; value = the address */
#define QSIM_CORE_EXCEPTION 3     /* an undefined instruction, bkpt, svc or other
                                     exception; value = the emulator's number for it */
#define QSIM_CORE_UNAVAILABLE 4   /* this build of the simulated probe has no core
                                     (built without Unicorn) */
#define QSIM_CORE_ENGINE_FAILED 5 /* the emulator refused to start; value = its error */

/* Region bits of the memory object's answer. */
#define QSIM_REGION_READ 1u
#define QSIM_REGION_WRITE 2u
#define QSIM_REGION_EXECUTE 4u
#define QSIM_REGION_MODULES 8u    /* offered to modules */

/* 1 when this build emulates a core (Unicorn found at build time), else 0. */
QSIM_API int32_t QSIM_CALL qsim_core_available(void);

/* Every later BRQ_IO_Load_Application reads the image at `path` instead of
   the one it is given (null or "" = no override; qsim_reset clears it), so a
   test can run the library against another image without touching the
   library's directory. The given path is still recorded. */
QSIM_API void QSIM_CALL qsim_set_image_override(const char* path);

/* Keep the per-call/message/event records (1, the default) or only count (0),
   for long benchmark runs. */
QSIM_API void QSIM_CALL qsim_set_recording(int32_t on);

#ifdef __cplusplus
}
#endif

#endif
