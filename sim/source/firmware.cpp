// The simulated probe firmware. It runs only inside the host's send: each
// message is consumed at once and whatever the firmware answers is queued
// for the host's next receives. A call the probe makes to the host is a
// pending record, completed when the host's reply is sent to the probe port.
#include <cstring>

#include "probe_objects.h"
#include "simulator.h"
#include "wire.h"

namespace qsim {
namespace {

// Byte 3 of a message header. It decides how byte 2 is read: a method number in a call, a status
// in a reply.
const uint8_t DIRECTION_CALL = 1;
const uint8_t DIRECTION_REPLY = 2;

// Statuses for byte 2 of a reply. Any value but STATUS_OK makes serve_call send the bare
// eight-byte header.
const uint8_t STATUS_OK = 0;
const uint8_t STATUS_BAD_OBJECT = 1;
const uint8_t STATUS_BAD_METHOD = 2;
const uint8_t STATUS_CANNOT_DECODE = 3;
const uint8_t STATUS_CANNOT_ENCODE = 4;

// The host's xdr_bytes limit for method 6 results: a longer block would only
// make the host's decode fail.
const uint32_t MAX_READ_BLOCK = 1024;

// What a method answers; its results are in the writer it was given.
struct Outcome {
    // With reply, serve_call answers at once; with no_reply, nothing goes back. With deferred,
    // caller_method has left a PendingCall and host_reply sends the answer later. The defaults
    // mean a method that just writes its results and returns has succeeded.
    enum Kind { reply, no_reply, deferred } kind = reply;
    uint8_t status = STATUS_OK;
};

void queue_to_host(Connection& c, uint32_t type, const uint8_t* bytes, size_t size) {
    c.queue.push(type, bytes, size);
}

// Ports in message headers are 16 bits wide, so just the low half of the local id counts:
// 0x00012345 gives port 0x2345.
uint16_t host_port(const Connection& c) { return static_cast<uint16_t>(c.local_id & 0xFFFFu); }

// A call from the probe to a host object; its reply comes to the probe port.
uint16_t call_host(Simulator& s, Connection& c, uint16_t object, uint8_t method, const uint8_t* args,
                   size_t args_size) {
    // Also returned, so that caller_method can keep it in its PendingCall and host_reply can
    // compare it with the sequence the host sends back.
    const uint16_t sequence = c.next_sequence++;
    // The event value packs both numbers into one word: object 4, method 2 is 0x00040002.
    // serve_call packs its own event the same way.
    if (count_event(s, QSIM_EVENT_HOST_CALL))
        keep_event(s, QSIM_EVENT_HOST_CALL, c, (static_cast<uint32_t>(object) << 16) | method,
                   EventWords{sequence, c.image.probe_port, 0},
                   "probe calls host object %u method %u (sequence %u, to port 0x%x)", object, method,
                   sequence, host_port(c));
    // This form of push hands back room for the message, which is filled in place: object in bytes
    // 0-1, method in 2, direction in 3, the port for the answer in 4-5, sequence in 6-7, arguments
    // from 8.
    uint8_t* m = c.queue.push(host_port(c), 8 + args_size);
    store_le16(m, object);
    m[2] = method;
    m[3] = DIRECTION_CALL;
    store_le16(m + 4, c.image.probe_port);
    store_le16(m + 6, sequence);
    // send_reply passes a null pointer with size 0, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (args_size) std::memcpy(m + 8, args, args_size);
    return sequence;
}

void send_reply(Simulator& s, Connection& c, uint16_t reply_port, uint16_t sequence, uint8_t status,
                const uint8_t* results, size_t results_size) {
    // The extra call is pushed before the reply, so it stands ahead of it in the queue. The
    // fault's value is the object and its code the method. No PendingCall is added for it.
    if (FaultSlot* f = fault_fires(s, QSIM_FAULT_CALL_BEFORE_REPLY, c.handle)) {
        (void)call_host(s, c, static_cast<uint16_t>(f->fault.value),
                        static_cast<uint8_t>(f->fault.code), nullptr, 0);
        // The host answers that call at once; its reply is a stray one.
    }
    uint8_t direction = DIRECTION_REPLY;
    // As wide as the reply's sequence field, which takes four bytes where a call has port and
    // sequence. A fault can thus plant a number that no 16-bit call sequence equals, such as
    // 0x00010005.
    uint32_t sequence_word = sequence;
    bool header_only = false;
    if (FaultSlot* f = fault_fires(s, QSIM_FAULT_REPLY_STATUS, c.handle)) {
        status = static_cast<uint8_t>(f->fault.value);
        // A forced status drops the results whatever its value, so even a forced 0 goes out as a
        // bare header.
        header_only = true;
    }
    if (FaultSlot* f = fault_fires(s, QSIM_FAULT_REPLY_DIRECTION, c.handle))
        direction = static_cast<uint8_t>(f->fault.value);
    if (FaultSlot* f = fault_fires(s, QSIM_FAULT_REPLY_SEQUENCE, c.handle))
        sequence_word = f->fault.value;
    if (header_only) results_size = 0;
    uint8_t* m = c.queue.push(reply_port, 8 + results_size);
    store_le16(m, 0);
    m[2] = status;
    m[3] = direction;
    store_le32(m + 4, sequence_word);
    if (results_size) std::memcpy(m + 8, results, results_size);
    // Has to follow the push, because it cuts the newest message in the queue. The header and
    // results are already written by then.
    if (FaultSlot* f = fault_fires(s, QSIM_FAULT_REPLY_SHORT, c.handle)) c.queue.shorten_back(f->fault.value);
}

// Returns a pointer into the image's own list, good until that list changes, or null for an
// unknown id. Ids in a loaded image are unique, since parse_line refuses a repeated one.
const ObjectDef* find_object(const Connection& c, uint16_t id) {
    for (const ObjectDef& o : c.image.objects)
        if (o.id == id) return &o;
    return nullptr;
}


// The kind stays reply, so the host gets this status even from a method that sends nothing when it
// succeeds.
Outcome decode_failure() {
    Outcome o;
    o.status = STATUS_CANNOT_DECODE;
    return o;
}

Outcome no_reply() {
    Outcome o;
    o.kind = Outcome::no_reply;
    return o;
}

// Object 0: the probe's connection service, the nine method shapes the host
// library's stubs use.
Outcome connection_method(Simulator& s, Connection& c, uint8_t method, XdrReader& in, XdrWriter& out) {
    // The 0 that methods 0, 2 and 3 write first is a result value of their own, apart from the
    // status in the reply header. In all methods the arguments are decoded before anything is
    // changed, so a bad message leaves the probe as it was.
    Outcome o;
    switch (method) {
    case 0:  // -> status, u16 register
        out.u32(0);
        out.u32(c.register_value);
        return o;
    case 1: {  // u16 -> register; no reply
        uint16_t v = 0;
        if (!in.u16(v)) return decode_failure();
        c.register_value = v;
        return no_reply();
    }
    case 2: {  // name, tag -> status, object id (0xFFFF: none)
        std::string name;
        uint32_t tag = 0;
        if (!in.string(name) || !in.u32(tag)) return decode_failure();
        // A name that is not found is still a successful call. 0xFFFF cannot be mistaken for an
        // object, because parse_line accepts ids up to 0xFFFE.
        uint32_t id = 0xFFFF;
        for (const ObjectDef& obj : c.image.objects)
            if (obj.name == name && obj.tag == tag) {
                // The first match in image order wins: parse_line checks ids for duplicates, but
                // not names and tags.
                id = obj.id;
                break;
            }
        out.u32(0);
        out.u32(id);
        return o;
    }
    case 3: {  // string, a, b -> status, (sum of the string's bytes) + a * b
        std::string text;
        uint32_t a = 0, b = 0;
        if (!in.string(text) || !in.u32(a) || !in.u32(b)) return decode_failure();
        // Unsigned, so the result wraps modulo 2^32. The text "AB" with a = 3 and b = 4 gives 12 +
        // 65 + 66 = 143. The loop reads unsigned char so that bytes above 127 add 128 to 255
        // instead of a negative number.
        uint32_t value = a * b;
        for (unsigned char ch : text) value += ch;
        out.u32(0);
        out.u32(value);
        return o;
    }
    case 4: {  // bytes, address -> target memory; no reply
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        uint32_t address = 0;
        if (!in.opaque_view(bytes, length, 0xFFFFFFFFu) || !in.u32(address)) return decode_failure();
        // One lookup covers the whole block, so it is written completely or not at all.
        if (uint8_t* target = c.memory.span(address, length)) {
            // An empty block has no data pointer to copy from.
            if (length) std::memcpy(target, bytes, length);
        } else {
            // The method has no reply, so this event is what tells a test that the write was
            // dropped.
            record_event(s, QSIM_EVENT_REFUSED, c, address,
                         record_text(s, "memory write of %u bytes at 0x%08x outside target memory",
                                     static_cast<unsigned>(length), address));
        }
        return no_reply();
    }
    case 5: {  // address, length, value -> fill with the value's low byte; no reply
        uint32_t address = 0, length = 0, value = 0;
        if (!in.u32(address) || !in.u32(length) || !in.u32(value)) return decode_failure();
        if (uint8_t* target = c.memory.span(address, length))
            std::memset(target, static_cast<int>(value & 0xFF), length);
        else
            record_event(s, QSIM_EVENT_REFUSED, c, address,
                         record_text(s, "memory fill of %u bytes at 0x%08x outside target memory",
                                     length, address));
        return no_reply();
    }
    case 6: {  // address, length -> bytes; status 4 outside memory or above 1024 bytes
        uint32_t address = 0, length = 0;
        if (!in.u32(address) || !in.u32(length)) return decode_failure();
        // The size is tested first, so an oversized request never reaches the memory lookup: 1024
        // bytes may pass, 1025 may not. Both refusals give the host the same status.
        const uint8_t* source = length > MAX_READ_BLOCK ? nullptr : c.memory.span(address, length);
        if (!source) {
            o.status = STATUS_CANNOT_ENCODE;
            return o;
        }
        out.opaque(source, length);
        return o;
    }
    case 7: {  // u32 -> control word; no reply
        uint32_t v = 0;
        if (!in.u32(v)) return decode_failure();
        // Method 3 of the echo object stores into this same field, so the later of the two calls
        // wins.
        c.control_word = v;
        return no_reply();
    }
    case 8: {  // address, u32 -> one little-endian target word; no reply
        uint32_t address = 0, value = 0;
        if (!in.u32(address) || !in.u32(value)) return decode_failure();
        if (uint8_t* target = c.memory.span(address, 4))
            store_le32(target, value);
        else
            record_event(s, QSIM_EVENT_REFUSED, c, address,
                         record_text(s, "memory word write at 0x%08x outside target memory", address));
        return no_reply();
    }
    default:
        o.status = STATUS_BAD_METHOD;
        return o;
    }
}

Outcome echo_method(Connection& c, uint8_t method, XdrReader& in, XdrWriter& out) {
    Outcome o;
    switch (method) {
    case 0: {
        uint32_t v = 0;
        if (!in.u32(v)) return decode_failure();
        out.u32(v);
        return o;
    }
    case 1:
    case 2: {  // string and byte block have the same wire form
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!in.opaque_view(bytes, length, 0xFFFFFFFFu)) return decode_failure();
        // Pointer and length are passed through untouched, so NUL bytes inside a string come back
        // as they were sent.
        out.opaque(bytes, length);
        return o;
    }
    case 3: {  // u32, no reply: a method the host must not wait for
        uint32_t v = 0;
        if (!in.u32(v)) return decode_failure();
        c.control_word = v;
        return no_reply();
    }
    default:
        o.status = STATUS_BAD_METHOD;
        return o;
    }
}

Outcome arith_method(uint8_t method, XdrReader& in, XdrWriter& out) {
    Outcome o;
    uint32_t a = 0, b = 0;
    // Tested before the arguments are read, so an unknown method answers STATUS_BAD_METHOD even
    // when its arguments are missing.
    if (method > 2) {
        o.status = STATUS_BAD_METHOD;
        return o;
    }
    if (!in.u32(a) || !in.u32(b)) return decode_failure();
    if (method == 0) {
        // Wraps modulo 2^32: 0xFFFFFFFF + 2 gives 1.
        out.u32(a + b);
    } else if (method == 1) {  // signed quotient; division by zero has no result
        int32_t sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
        // The second case is the one quotient that does not fit: -2147483648 / -1 would be
        // 2147483648. In C++ both divisions are undefined and could bring down the host process.
        if (sb == 0 || (sa == INT32_MIN && sb == -1)) {
            o.status = STATUS_CANNOT_ENCODE;
            return o;
        }
        // C++ division cuts toward zero: -7 / 2 is -3, sent as 0xFFFFFFFD.
        out.u32(static_cast<uint32_t>(sa / sb));
    } else {
        // The low 32 bits of a product are the same for signed and unsigned operands, so this
        // serves both.
        out.u32(a * b);
    }
    return o;
}

Outcome scan_method(Connection& c, uint8_t method, XdrWriter& out) {
    Outcome o;
    if (method != 0) {
        o.status = STATUS_BAD_METHOD;
        return o;
    }
    out.u32(c.image.idcode);
    return o;
}

// object, method, await, argument bytes: the probe calls the host and, when
// await is non-zero, answers only once the host has replied.
Outcome caller_method(Simulator& s, Connection& c, uint8_t method, XdrReader& in, XdrWriter& out,
                      uint16_t reply_port, uint16_t sequence) {
    Outcome o;
    if (method != 0) {
        o.status = STATUS_BAD_METHOD;
        return o;
    }
    uint32_t object = 0, host_method = 0, await = 0;
    const uint8_t* args = nullptr;
    uint32_t args_size = 0;
    // Object and method arrive as whole 32-bit words, but a call header has 16 and 8 bits for
    // them. Without the range tests, object 0x10001 would be cut to 1. All of it is checked before
    // call_host, which queues its message at once.
    if (!in.u32(object) || !in.u32(host_method) || !in.u32(await) ||
        !in.opaque_view(args, args_size, 0xFFFFFFFFu) || object > 0xFFFF || host_method > 0xFF)
        return decode_failure();
    const uint16_t probe_sequence = call_host(s, c, static_cast<uint16_t>(object),
                                              static_cast<uint8_t>(host_method), args, args_size);
    if (!await) {
        // The same shape as the answer host_reply builds: status 0, then a byte block of length 0.
        // The host can decode both with one routine. Its own reply to this call has no pending
        // record to complete.
        out.u32(0);
        out.u32(0);
        return o;
    }
    // Two sequences are kept apart here: the probe's own, to check the host's reply against, and
    // the one of the call being served, which the late answer must carry.
    c.pending.push_back(PendingCall{probe_sequence, reply_port, sequence});
    o.kind = Outcome::deferred;
    return o;
}

// Needs a body of at least 8 bytes, which body_message has checked; with fewer, size - 8 would
// wrap to a huge length.
void serve_call(Simulator& s, Connection& c, const uint8_t* body, uint32_t size) {
    const uint16_t object = get_le16(body);
    const uint8_t method = body[2];
    const uint16_t reply_port = get_le16(body + 4);
    const uint16_t sequence = get_le16(body + 6);
    // Tested before the arguments are decoded, so the call changes no memory or register and gets
    // no reply. A fault code of 0 or an empty text stands for the default code or text.
    if (FaultSlot* f = fault_fires(s, QSIM_FAULT_UNPLUG, c.handle)) {
        c.unplugged = true;
        c.unplug_code = f->fault.code ? f->fault.code : QSIM_ERR_UNPLUGGED;
        c.unplug_text = f->fault.text[0] ? f->fault.text : "probe unplugged";
        record_event(s, QSIM_EVENT_REFUSED, c, object, "probe unplugged during the call");
        return;
    }
    XdrReader in(body + 8, size - 8);
    // Results are built in one buffer per connection, which host_reply uses too. That works
    // because send_reply copies them into the queue before the next message is handled.
    XdrWriter out(c.results, sizeof c.results);
    const ObjectDef* obj = find_object(c, object);
    Outcome o;
    if (!obj) {
        o.status = STATUS_BAD_OBJECT;
    } else {
        switch (obj->kind) {
        case ObjectKind::connection: o = connection_method(s, c, method, in, out); break;
        case ObjectKind::echo: o = echo_method(c, method, in, out); break;
        case ObjectKind::arith: o = arith_method(method, in, out); break;
        case ObjectKind::scan: o = scan_method(c, method, out); break;
        case ObjectKind::caller: o = caller_method(s, c, method, in, out, reply_port, sequence); break;
        // Memory and core methods return just a status, so their outcome keeps the kind reply and
        // they are answered at once.
        case ObjectKind::memory: o.status = memory_object_method(c, method, out); break;
        case ObjectKind::core: o.status = core_object_method(c, method, in, out); break;
        }
    }
    // Cannot happen (the buffer holds the largest result), but a result cut
    // short must not go out as a whole one.
    if (o.kind == Outcome::reply && o.status == STATUS_OK && out.failed()) o.status = STATUS_CANNOT_ENCODE;
    // Recorded before send_reply, so the event shows the status the method gave, not one forced by
    // a reply fault. For the caller object, the host-call event has already been recorded by now.
    if (count_event(s, QSIM_EVENT_CALL)) {
        const uint32_t value = (static_cast<uint32_t>(object) << 16) | method;
        const EventWords words{sequence, reply_port, o.status};
        if (o.kind == Outcome::reply)
            keep_event(s, QSIM_EVENT_CALL, c, value, words,
                       "call object %u method %u sequence %u reply port 0x%x: status %u", object, method,
                       sequence, reply_port, o.status);
        else
            keep_event(s, QSIM_EVENT_CALL, c, value, words,
                       "call object %u method %u sequence %u reply port 0x%x: %s", object, method, sequence,
                       reply_port, o.kind == Outcome::deferred ? "waiting for the host" : "no reply");
    }
    // A failed call answers its status alone.
    if (o.kind == Outcome::reply)
        send_reply(s, c, reply_port, sequence, o.status, out.data(), o.status == STATUS_OK ? out.size() : 0);
}

// Completes a call that caller_method deferred. Like serve_call, it relies on body_message for the
// minimum of 8 bytes.
void host_reply(Simulator& s, Connection& c, const uint8_t* body, uint32_t size) {
    const uint8_t status = body[2];
    const uint32_t sequence = get_le32(body + 4);
    if (c.pending.empty()) {
        record_event(s, QSIM_EVENT_STRAY_REPLY, c, status,
                     record_text(s, "reply (status %u, sequence %u) with no call waiting", status,
                                 sequence));
        return;
    }
    // The newest call is completed first. If the host calls the probe again while answering, the
    // inner call was pushed last and has to finish before the outer one.
    PendingCall p = c.pending.back();
    c.pending.pop_back();
    // A wrong sequence is noted, but the pending call is completed all the same, so the host still
    // gets the answer it is waiting for.
    if (sequence != p.sequence)
        record_event(s, QSIM_EVENT_SEQUENCE_MISMATCH, c, sequence,
                     record_text(s, "host reply sequence %u, call had %u", sequence, p.sequence));
    record_event(s, QSIM_EVENT_HOST_REPLY, c, status,
                 record_text(s, "host replied with status %u and %u result bytes", status, size - 8),
                 sequence);
    XdrWriter out(c.results, sizeof c.results);
    // The host's status travels as data, so a failure on the host's side still reaches the
    // original caller in a reply whose header says STATUS_OK. The other header status is for
    // results that do not fit the buffer.
    out.u32(status);
    out.opaque(body + 8, size - 8);
    send_reply(s, c, p.answer_port, p.answer_sequence, out.failed() ? STATUS_CANNOT_ENCODE : STATUS_OK,
               out.data(), out.failed() ? 0 : out.size());
}

void channel_message(Simulator& s, Connection& c, uint32_t type, const uint8_t* body,
                     uint32_t size) {
    // The header is a 16-bit data length, the two marker bytes that body_message looked for, and
    // four 32-bit words, of which the first three are read here.
    if (size < 20) {
        record_event(s, QSIM_EVENT_MALFORMED, c, size,
                     record_text(s, "channel message of %u bytes, header needs 20", size));
        return;
    }
    const uint16_t data_length = get_le16(body);
    const uint32_t w1 = get_le32(body + 4), w2 = get_le32(body + 8), w3 = get_le32(body + 12);
    // A data message of length 0 whose first value is 1 or 5 cannot be told
    // from a control message; the probe takes it as the control message.
    if (data_length == 0 && size == 20 && w1 == 1) {
        // Any non-zero second word turns the echo on. The setting lasts until the next flow
        // message or firmware_start; a channel reset leaves it alone.
        c.flow_on = w2 != 0;
        record_event(s, QSIM_EVENT_CHANNEL_FLOW, c, c.flow_on ? 1 : 0,
                     record_text(s, "flow %s (word2 0x%08x)", c.flow_on ? "on" : "off", w2), w1, w2, w3);
        return;
    }
    if (data_length == 0 && size == 20 && w1 == 5) {
        // Counted before clear, which would lose the number. Just the outgoing queue is emptied;
        // calls waiting for a host reply stay pending.
        const uint32_t cleared = static_cast<uint32_t>(c.queue.size());
        c.queue.clear();
        // A probe that never stops sending has something queued again at once,
        // so every drain pass after the reset finds a message.
        if (fault_active(s, QSIM_FAULT_FLOOD, c.handle)) firmware_flood(s, c);
        record_event(s, QSIM_EVENT_CHANNEL_RESET, c, cleared,
                     record_text(s, "reset, %u queued messages cleared", cleared), w1, w2, w3);
        return;
    }
    // Data is padded to a multiple of 4: a length of 5 takes 8 bytes, so the message needs 28. The
    // length is widened first, so that 0xFFFF rounds up to 0x10000 instead of wrapping.
    const uint32_t padded = (static_cast<uint32_t>(data_length) + 3u) & ~3u;
    if (size < 20 + padded) {
        record_event(s, QSIM_EVENT_MALFORMED, c, size,
                     record_text(s, "channel data of length %u in a %u-byte message", data_length, size));
        return;
    }
    if (count_event(s, QSIM_EVENT_CHANNEL_DATA))
        keep_event(s, QSIM_EVENT_CHANNEL_DATA, c, data_length, EventWords{w1, w2, w3}, "channel data, %u bytes%s",
                   data_length, c.flow_on ? ", echoed" : "");
    // Sent back under the port it came in on, with its header. Bytes beyond the padded data are
    // accepted above but not echoed.
    if (c.flow_on) queue_to_host(c, type, body, 20 + padded);
}

// A body without client id: a channel message or an RPC call or reply.
void body_message(Simulator& s, Connection& c, uint32_t type, const uint8_t* body, uint32_t size) {
    // Must come before the RPC checks. There is no conflict between the two, because 0xE0 in byte
    // 3 is neither of the RPC directions.
    if (size >= 4 && body[2] == 0xFF && body[3] == 0xE0) {
        channel_message(s, c, type, body, size);
        return;
    }
    if (size < 8) {
        record_event(s, QSIM_EVENT_MALFORMED, c, size,
                     record_text(s, "message body of %u bytes, a header needs 8", size));
        return;
    }
    // Calls are served on port 0 and on the probe port alike. A reply counts just on the probe
    // port, which call_host named in its header; one sent elsewhere leaves the pending call
    // waiting.
    if (body[3] == DIRECTION_CALL) {
        serve_call(s, c, body, size);
    } else if (body[3] == DIRECTION_REPLY) {
        if (type == c.image.probe_port)
            host_reply(s, c, body, size);
        else
            record_event(s, QSIM_EVENT_STRAY_REPLY, c, body[2],
                         record_text(s, "reply sent to port 0x%x, not the probe port", type));
    } else {
        record_event(s, QSIM_EVENT_MALFORMED, c, body[3],
                     record_text(s, "bad direction byte %u", body[3]));
    }
}

// Raises the connection's refused count as well as recording the event. The memory methods and the
// unplug fault record the same event without touching the count.
void refuse(Simulator& s, Connection& c, uint32_t value, const std::string& why) {
    ++c.refused;
    record_event(s, QSIM_EVENT_REFUSED, c, value, why);
}

}  // namespace

void firmware_receive(Simulator& s, Connection& c, uint32_t type, const uint8_t* bytes,
                      uint32_t length) {
    if (type == 0 && length == 4 && get_le32(bytes) == QSIM_HANDSHAKE_REQUEST) {
        if (c.state != QSIM_STATE_RUNNING) {
            refuse(s, c, 0, format_text("handshake while the probe is in state %d", c.state));
            return;
        }
        std::vector<uint8_t> answer;
        put_le32(answer, c.client_id);
        // The resize makes the answer any length: 2 keeps the first two bytes of the id, 8 adds
        // four zero bytes, and 0 leaves nothing, in which case no message is queued.
        if (FaultSlot* f = fault_fires(s, QSIM_FAULT_HANDSHAKE_SIZE, c.handle))
            answer.resize(f->fault.value, 0);
        // Counted even when a fault cuts or drops the answer, so port 0 accepts messages from here
        // on.
        ++c.handshakes;
        record_event(s, QSIM_EVENT_HANDSHAKE, c, c.client_id,
                     record_text(s, "handshake answered with client id 0x%08x in %u bytes", c.client_id,
                                 static_cast<unsigned>(answer.size())));
        if (!answer.empty()) queue_to_host(c, 1, answer.data(), answer.size());
        return;
    }
    if (c.state != QSIM_STATE_RUNNING) {
        refuse(s, c, type, format_text("message to port 0x%x while the probe is in state %d", type,
                                       c.state));
        return;
    }
    if (type == 0) {
        if (c.handshakes == 0) {
            // The event value is the client id the message claims, or 0 if it is too short to hold
            // one.
            refuse(s, c, length >= 4 ? get_le32(bytes) : 0, "message to port 0 before the handshake");
            return;
        }
        if (length < 4) {
            record_event(s, QSIM_EVENT_MALFORMED, c, length,
                         record_text(s, "message to port 0 of %u bytes has no client id", length));
            return;
        }
        const uint32_t id = get_le32(bytes);
        if (id != c.client_id) {
            refuse(s, c, id, format_text("client id 0x%08x refused, probe assigned 0x%08x", id,
                                         c.client_id));
            return;
        }
        // The client id is cut off here, so body_message sees the same layout as for a message
        // sent straight to the probe port.
        body_message(s, c, type, bytes + 4, length - 4);
        return;
    }
    if (type == c.image.probe_port) {
        body_message(s, c, type, bytes, length);
        return;
    }
    record_event(s, QSIM_EVENT_UNROUTED, c, type,
                 record_text(s, "message of %u bytes to port 0x%x, nobody listens there", length, type));
}

void firmware_flood(Simulator& s, Connection& c) {
    uint8_t m[20] = {};
    // Little-endian, so bytes 2 and 3 become 0xFF and 0xE0, the marker of a channel message. The
    // length before them stays 0.
    store_le16(m + 2, 0xE0FF);
    // Just the low byte counts, from 0x0F100D00 up to 0x0F100DFF and round again, so neighbouring
    // messages can be told apart.
    store_le32(m + 4, 0x0F100D00u + (c.flood_sequence++ & 0xFFu));
    queue_to_host(c, 0, m, sizeof m);
    (void)s;
}

void firmware_start(Simulator& s, Connection& c, const Image& image, const std::string& path) {
    c.image = image;
    c.image_path = path;
    c.state = image.state;
    // Without an id from the image, the ordinal keeps the connections apart: the third one up from
    // the base gets base + 3.
    c.local_id = image.has_local_id ? image.local_id : QSIM_LOCAL_ID_BASE + c.ordinal;
    c.flow_on = image.flow_on;
    c.register_value = image.register_value;
    c.memory.assign(image.regions);
    // Messages and half-finished calls of the previous run must not reach the new one, and the
    // handshake has to be made again.
    c.queue.clear();
    c.pending.clear();
    c.handshakes = 0;
    c.loader_connected = false;
    c.unplugged = false;
    // Drops the faults that an earlier image gave this connection, so a restart does not double
    // them. Faults set in other ways and those of other connections stay. erase returns the next
    // element, so the iterator steps forward just when nothing was removed.
    for (auto it = s.faults.begin(); it != s.faults.end();)
        it = it->from_image && it->fault.connection == c.handle ? s.faults.erase(it) : it + 1;
    // Taken by value, because the connection handle is filled in and the image's own copy must
    // stay fit for other connections.
    for (qsim_fault f : image.faults) {
        f.connection = c.handle;
        FaultSlot slot{s.next_fault_id++, f};
        slot.from_image = true;
        s.faults.push_back(slot);
    }
    // Called last, when the connection's fields already hold the new image's values.
    fill_state_block(c);
}

}  // namespace qsim
