// The state block a probe in its loader hands out: functions over the
// simulated target memory. `start` leaves the loader and runs the firmware,
// so the handshake that follows is answered.
#include <cstring>

#include "simulator.h"

namespace qsim {
namespace {

// Finds the connection behind a context value and checks the loader may be
// used. Answers 0 or the failure code, with the error text set.
int32_t loader_check(Simulator& s, int32_t entry, uintptr_t context, Connection*& c,
                     bool need_connect) {
    // The fault table is asked before the handle is looked up, so a call on an unknown context
    // still counts towards a fault: one with nth 3 fires on its third matching call even if the
    // first two failed. c is still null on this path, which makes finish record the call but no
    // event.
    if (FaultSlot* f = fault_fires(s, QSIM_FAULT_ENTRY, static_cast<uint32_t>(context), entry)) {
        // The injected text goes through "%s" so that a percent sign in it is printed and not read
        // as a format.
        set_error(s, "%s", f->fault.text[0] ? f->fault.text : "injected fault");
        // A fault that gives no code (0) must not look like success, so it answers
        // QSIM_ERR_INJECTED.
        return f->fault.code ? f->fault.code : QSIM_ERR_INJECTED;
    }
    c = find_connection(s, static_cast<uint32_t>(context));
    if (!c) {
        set_error(s, "%s(context=0x%08lx): no open connection", entry_name(entry),
                  static_cast<unsigned long>(context));
        return QSIM_ERR_HANDLE;
    }
    // From here on c is set even when the call fails, so a refusal for state or a missing connect
    // also leaves a loader event.
    if (c->state != QSIM_STATE_LOADER) {
        set_error(s, "%s(context=0x%08lx): probe is not in its loader (state %d)", entry_name(entry),
                  static_cast<unsigned long>(context), c->state);
        return QSIM_ERR_STATE;
    }
    // loader_connect sets this flag, and both loader_start and loader_close clear it, so after a
    // close the host has to connect again before it can touch memory.
    if (need_connect && !c->loader_connected) {
        set_error(s, "%s(context=0x%08lx): loader not connected", entry_name(entry),
                  static_cast<unsigned long>(context));
        return QSIM_ERR_LOADER;
    }
    return 0;
}

// Turns a target range into a host pointer in `bytes`, or answers QSIM_ERR_LOADER with `bytes`
// null. The width test comes before the casts because they drop high bits: on a 64-bit host,
// address 0x100000010 would become 0x10 and could hit a real region.
int32_t loader_range(Simulator& s, int32_t entry, Connection& c, uintptr_t address, uintptr_t length,
                     uint8_t*& bytes) {
    // Pointer-sized on the host; a target address or length above 32 bits
    // lies in no region.
    bytes = address <= 0xFFFFFFFFu && length <= 0xFFFFFFFFu
                ? c.memory.span(static_cast<uint32_t>(address), static_cast<uint32_t>(length))
                : nullptr;
    if (!bytes) {
        set_error(s, "%s: %lu bytes at 0x%08lx outside target memory (%s)", entry_name(entry),
                  static_cast<unsigned long>(length), static_cast<unsigned long>(address),
                  describe_regions(c.memory).c_str());
        return QSIM_ERR_LOADER;
    }
    return 0;
}

// Common end of every loader call, failed ones included. The call record needs no connection; the
// event does and is skipped when c is null. Writing 16 bytes at 0x20000000 gives the event text
// "loader_write address=0x20000000 length=16 -> 0".
void finish(Simulator& s, int32_t entry, uintptr_t context, Connection* c, int32_t result,
            const std::string& args) {
    record_call(s, entry, static_cast<uint32_t>(context), result, args);
    if (c) record_event(s, QSIM_EVENT_LOADER, *c, static_cast<uint32_t>(entry),
                        std::string(entry_name(entry)) + " " + args + " -> " + std::to_string(result));
}

extern "C" int32_t QSIM_CALL loader_connect(uintptr_t context) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = nullptr;
    // Passes false for need_connect since this call is what sets the flag; connecting twice simply
    // succeeds again.
    int32_t r = loader_check(s, QSIM_LOADER_CONNECT, context, c, false);
    if (r == 0) c->loader_connected = true;
    finish(s, QSIM_LOADER_CONNECT, context, c, r, "");
    return r;
}

extern "C" int32_t QSIM_CALL loader_write(uintptr_t context, uintptr_t buffer, uintptr_t address,
                                          uintptr_t length) {
    Simulator& s = simulator();
    // Held until the function returns, so no other entry point can remove the connection or change
    // its memory between the lookup, the copy and the record.
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = nullptr;
    uint8_t* bytes = nullptr;
    int32_t r = loader_check(s, QSIM_LOADER_WRITE, context, c, true);
    // Must follow a successful check, as c may be null otherwise. Each later step likewise runs
    // only while r is 0, so the first failure decides both the code and the error text.
    if (r == 0) r = loader_range(s, QSIM_LOADER_WRITE, *c, address, length, bytes);
    // A null buffer is an error only when there are bytes to move; a zero-length write with a null
    // buffer succeeds once its range is accepted, and skips the memcpy.
    if (r == 0 && length && !buffer) {
        set_error(s, "loader_write: null buffer");
        r = QSIM_ERR_PARAM;
    }
    if (r == 0 && length)
        std::memcpy(bytes, reinterpret_cast<const void*>(buffer), length);
    finish(s, QSIM_LOADER_WRITE, context, c, r,
           format_text("address=0x%08lx length=%lu", static_cast<unsigned long>(address),
                       static_cast<unsigned long>(length)));
    return r;
}

extern "C" int32_t QSIM_CALL loader_read(uintptr_t context, uintptr_t buffer, uintptr_t address,
                                         uintptr_t length) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = nullptr;
    uint8_t* bytes = nullptr;
    int32_t r = loader_check(s, QSIM_LOADER_READ, context, c, true);
    if (r == 0) r = loader_range(s, QSIM_LOADER_READ, *c, address, length, bytes);
    // Tested after the range, so a call with both a bad range and a null buffer reports the range.
    if (r == 0 && length && !buffer) {
        set_error(s, "loader_read: null buffer");
        r = QSIM_ERR_PARAM;
    }
    if (r == 0 && length)
        std::memcpy(reinterpret_cast<void*>(buffer), bytes, length);
    finish(s, QSIM_LOADER_READ, context, c, r,
           format_text("address=0x%08lx length=%lu", static_cast<unsigned long>(address),
                       static_cast<unsigned long>(length)));
    return r;
}

// Fills with the low byte of value, as object 0 method 5 does.
extern "C" int32_t QSIM_CALL loader_fill(uintptr_t context, uintptr_t address, uintptr_t length,
                                         uintptr_t value) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = nullptr;
    uint8_t* bytes = nullptr;
    int32_t r = loader_check(s, QSIM_LOADER_FILL, context, c, true);
    if (r == 0) r = loader_range(s, QSIM_LOADER_FILL, *c, address, length, bytes);
    if (r == 0 && length) std::memset(bytes, static_cast<int>(value & 0xFF), length);
    // The record shows value as the host passed it, not the byte stored: 0x1A5 is logged in full
    // while memory receives 0xA5.
    finish(s, QSIM_LOADER_FILL, context, c, r,
           format_text("address=0x%08lx length=%lu value=0x%lx", static_cast<unsigned long>(address),
                       static_cast<unsigned long>(length), static_cast<unsigned long>(value)));
    return r;
}

// Moves the connection out of the loader state. After that loader_check answers QSIM_ERR_STATE to
// connect, write, read, fill and a second start; only loader_close still works.
extern "C" int32_t QSIM_CALL loader_start(uintptr_t context, uintptr_t entry) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = nullptr;
    int32_t r = loader_check(s, QSIM_LOADER_START, context, c, true);
    if (r == 0) {
        c->state = QSIM_STATE_RUNNING;
        c->start_entry = static_cast<uint32_t>(entry);
        c->loader_connected = false;
    }
    finish(s, QSIM_LOADER_START, context, c, r,
           format_text("entry=0x%08lx", static_cast<unsigned long>(entry)));
    return r;
}

// Close is allowed after start too: the host closes its loader object after
// it started the program.
extern "C" int32_t QSIM_CALL loader_close(uintptr_t context) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = 0;
    Connection* c = nullptr;
    // Repeats the fault and handle tests of loader_check instead of calling it, because its state
    // test would refuse a close once the program runs. An injected fault leaves loader_connected
    // as it was.
    if (FaultSlot* f = fault_fires(s, QSIM_FAULT_ENTRY, static_cast<uint32_t>(context),
                                   QSIM_LOADER_CLOSE)) {
        set_error(s, "%s", f->fault.text[0] ? f->fault.text : "injected fault");
        r = f->fault.code ? f->fault.code : QSIM_ERR_INJECTED;
    } else if (!(c = find_connection(s, static_cast<uint32_t>(context)))) {
        set_error(s, "loader_close(context=0x%08lx): no open connection",
                  static_cast<unsigned long>(context));
        r = QSIM_ERR_HANDLE;
    } else {
        // Needs no earlier connect, so closing twice or closing an unconnected loader also answers
        // 0.
        c->loader_connected = false;
    }
    finish(s, QSIM_LOADER_CLOSE, context, c, r, "");
    return r;
}

}  // namespace

// Needs the connection's image and handle to be in place already, since both are copied into the
// block.
void fill_state_block(Connection& c) {
    std::memset(&c.block, 0, sizeof c.block);
    c.block.magic = c.image.loader_magic;
    // The context is the handle, not a pointer to the connection. Each function looks it up again,
    // so a block the host kept after the connection went gets QSIM_ERR_HANDLE instead of reaching
    // freed memory.
    c.block.context = c.handle;
    c.block.connect = loader_connect;
    c.block.write = loader_write;
    c.block.read = loader_read;
    c.block.fill = loader_fill;
    c.block.start = loader_start;
    c.block.close = loader_close;
}

}  // namespace qsim
