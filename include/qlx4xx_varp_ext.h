/*
 * qlx4xx_varp host extensions: opt-in calls beside the classic interface of
 * qlx4xx_varp.h, for hosts of any language (C, C++, Python through ctypes,
 * C#). Every name starts with qlx_. Plain C, cdecl, 32-bit values; the same
 * one-thread-at-a-time rule as the classic calls.
 *
 * A host that calls none of them sees the library exactly as without them:
 * the same lines on standard output, the same messages on the wire, the same
 * log.
 *
 * XDR byte order. The library's XDR routines (xdr_*, xdrmem_getlong,
 * xdrmem_putlong) keep one byte-order switch for the whole process:
 *  - from the library's load until the first connect (the first
 *    EMU_connect / EMU_connect_named / EMU_connect_named_ex that opens a
 *    service, even if that connect then fails on its adapter or firmware) or
 *    the first clnt_create, whichever comes first, every XDR word is moved
 *    least significant byte first: the host's own order on x86;
 *  - from then on, most significant byte first: network order, as RFC 4506
 *    has it, and it never switches back.
 * So bytes encoded with the library's routines before the first connect are
 * not what the probe expects. The argument bytes given to qlx_call_raw, and
 * the reply bytes it hands back, are in network order (encode them after
 * connecting, or by hand, most significant byte first). Two points differ from
 * RFC 4506 whatever the switch says: a double travels as two words, the low
 * 32 bits of its bit pattern first; char, unsigned char, short and unsigned
 * short each take a whole word (both char routines sign-extend). The 8-byte
 * call and reply headers and the channel's 20-byte header are least
 * significant byte first always: they never pass through the switch.
 */
#ifndef QLX4XX_VARP_EXT_H
#define QLX4XX_VARP_EXT_H

#include "qlx4xx_varp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- version */

/* The version as one number, major << 16 | minor << 8 | patch, for
   comparing the header a host was built with against qlx_version(). */
#define QLX4XX_VARP_VERSION_NUMBER                                              \
    ((QLX4XX_VARP_VERSION_MAJOR << 16) | (QLX4XX_VARP_VERSION_MINOR << 8) |    \
     QLX4XX_VARP_VERSION_PATCH)

/* The version of the library actually loaded, as major << 16 | minor << 8 |
   patch. When text is not NULL it receives the version text ("0.2.0"), a
   string of the library's own that stays valid while the library is loaded.
   Has no other effect: callable at any time, before any connect. */
QLX_API uint32_t QLX_CALL qlx_version(const char** text);

/* ----------------------------------------------------------- message sink */

/* What a line handed to the sink is. */
enum {
    QLX_MESSAGE_ERROR = 1,  /* a failure report (its text also goes to the log) */
    QLX_MESSAGE_NOTICE = 2, /* a connection call's own line: a refused parameter,
                               "Interface ... not exported by ...", clnt_perror */
    QLX_MESSAGE_LOG = 3     /* a diagnostic-log line echoed to the console */
};

/* Gets each line the library would print on standard output: text is exactly
   the bytes standard output would have got (as a rule ending in "\n"; one
   line has none), valid only during the call. Runs on the thread of the
   library call that prints. It may not call the library. */
typedef void (QLX_CALL *QlxMessageSink)(void* context, const char* text, int32_t kind);

/* From now on the library's standard-output lines go to sink (with context)
   instead of standard output; a NULL sink restores standard output. The log
   file and its lines are not affected. Process-wide. */
QLX_API void QLX_CALL qlx_set_message_sink(QlxMessageSink sink, void* context);

/* --------------------------------------------------------------- raw call */

/* A qlx_call_raw status besides the RPC statuses 0..10 (and any other value a
   probe puts in its one-byte status field): the reply did not fit. */
#define QLX_RPC_REPLY_TOO_LARGE 256u

/* clnt_call with the arguments already XDR-encoded: the same call header,
   sequence, wire, nesting, serving of the probe's calls meanwhile, and
   errors (also as clnt_perror reports them). argument_length bytes from
   arguments (NULL allowed when the length is 0) follow the header as they
   are. With reply_length NULL the call is sent without waiting (as clnt_call
   with a NULL result routine); otherwise, on status 0, the reply's bytes
   after its header (to the end of its last whole word) are copied into
   reply and *reply_length is their count; on any other status it is 0.
   Returns the RPC status; QLX_RPC_REPLY_TOO_LARGE when the reply holds more
   than reply_capacity bytes: nothing is copied, *reply_length is the length
   needed, the probe has run the call (clnt_perror then names status 6). */
QLX_API uint32_t QLX_CALL qlx_call_raw(EmuConnection* connection, uint32_t procedure,
                                       const uint8_t* arguments, uint32_t argument_length,
                                       uint8_t* reply, uint32_t reply_capacity,
                                       uint32_t* reply_length);

/* ------------------------------------------------- serving without a call */

/* Serves the calls the probe makes to host objects (svc_register) on the
   connection's service without a call of the host's own: waits up to
   timeout_ms for a first message, then takes what is queued without waiting
   further, at most 1024 messages. Channel messages met are handed to the
   connection's channel receiver (or dropped); a stray reply is dropped.
   Returns the number of calls served (0 when nothing came in time), or -1
   when the record has no open service, the adapter failed, or it is called
   from inside an XDR routine of a call (each reported as clnt_call reports
   its failures). */
QLX_API int32_t QLX_CALL qlx_serve_pending(EmuConnection* connection, uint32_t timeout_ms);

/* ------------------------------------------------- receiving channel data */

/* Gets each channel message the probe sends on the service: the three
   values of its header and its payload (length bytes at data; data NULL
   when length is 0). It may call the library, channel sends and clnt_call
   included; data stays valid until it returns or makes such a call. */
typedef void (QLX_CALL *QlxChannelReceiver)(void* context, uint32_t value1, uint32_t value2,
                                            uint32_t value3, const uint8_t* data,
                                            uint32_t length);

/* Sets the receiver of the channel messages arriving on the record's
   service, handed to it during any wait for a reply and during
   qlx_serve_pending, in order of arrival; a NULL receiver drops them again,
   as without one. A message whose header claims more payload than it
   carries is dropped. A channel reset's drain (vexa_reset) still drops what
   it takes. One receiver per service; it ends with the service. Returns 1,
   or 0 when the record has no open service. */
QLX_API int32_t QLX_CALL qlx_set_channel_receiver(EmuConnection* connection,
                                                  QlxChannelReceiver receiver, void* context);

#ifdef __cplusplus
}
#endif

#endif /* QLX4XX_VARP_EXT_H */
