/*
 * Speaks to a probe over RPC on behalf of the module command: it asks for memory regions, writes
 * blocks into target memory, and runs code on the core. Each request pairs a plain struct with an
 * XDR routine that the RPC library calls back with a direction. A routine returns 1 for success
 * and 0 to make the whole call fail. probe_core has to succeed before call_on_core, because it
 * resolves the core connection used there. describe_core_outcome then turns the result into text.
 */
#include "commands/module_probe.h"

#include <cstdio>

#include "library_api.h"
#include "qlx770_sim.h"
#include "remote_call.h"

namespace qlx_console {
namespace {

// A probe with more regions than this is not one the tool understands.
const uint32_t kMaxProbeRegions = 64;
// A write's piece: well inside one message of the library's send area.
const uint32_t kWritePiece = 32768;

struct RegionAnswer {
    std::vector<ProbeRegion> regions;
};

// Wire form: a count, then three words per region (base, size, permissions). A failure midway
// leaves a partly filled list, which does no harm because probe_regions copies it only when the
// call's status is 0.
int32_t QLX_CALL xdr_region_answer(XdrStream* xdrs, void* object) {
    RegionAnswer& answer = *static_cast<RegionAnswer*>(object);
    if (xdrs->op != XDR_OP_DECODE) return 1;  // nothing allocated, nothing sent
    LibraryApi& api = library();
    uint32_t count = 0;
    // The count comes from the probe, so it is bounded before it drives the loop: 64 is accepted,
    // 65 fails the decode.
    if (!api.xdr_u_int(xdrs, &count) || count > kMaxProbeRegions) return 0;
    answer.regions.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t base = 0, size = 0, permissions = 0;
        if (!api.xdr_u_int(xdrs, &base) || !api.xdr_u_int(xdrs, &size) || !api.xdr_u_int(xdrs, &permissions))
            return 0;
        // The permission word carries two things. Its low three bits go into the region as
        // permissions, and the QSIM_REGION_MODULES bit becomes for_modules, so the loader never
        // sees that flag among the permissions.
        answer.regions.push_back(ProbeRegion{{base, size, permissions & 7u}, (permissions & QSIM_REGION_MODULES) != 0});
    }
    return 1;
}

struct WriteArguments {
    const uint8_t* bytes;
    uint32_t length;
    uint32_t address;
};

// The order is part of the protocol: the counted bytes first, then the address. kWritePiece is
// also the limit given to xdr_bytes, which refuses a longer block, so callers must cut to that
// size first.
int32_t QLX_CALL xdr_write_arguments(XdrStream* xdrs, void* object) {
    WriteArguments& a = *static_cast<WriteArguments*>(object);
    if (xdrs->op != XDR_OP_ENCODE) return 1;
    LibraryApi& api = library();
    // Encoding only reads the bytes: they go into the message as they are.
    uint8_t* bytes = const_cast<uint8_t*>(a.bytes);
    return api.xdr_bytes(xdrs, &bytes, &a.length, kWritePiece) && api.xdr_u_int(xdrs, &a.address);
}

struct CoreArguments {
    uint32_t address;
    uint32_t step_limit;
    std::vector<uint32_t> words;
};

// The words go out as a counted array after the two fixed fields. Two words give five 4-byte
// units, 20 bytes: address, step limit, the count 2, and the words.
int32_t QLX_CALL xdr_core_arguments(XdrStream* xdrs, void* object) {
    CoreArguments& a = *static_cast<CoreArguments*>(object);
    if (xdrs->op != XDR_OP_ENCODE) return 1;
    LibraryApi& api = library();
    uint32_t count = static_cast<uint32_t>(a.words.size());
    if (!api.xdr_u_int(xdrs, &a.address) || !api.xdr_u_int(xdrs, &a.step_limit) || !api.xdr_u_int(xdrs, &count))
        return 0;
    for (uint32_t& word : a.words)
        if (!api.xdr_u_int(xdrs, &word)) return 0;
    return 1;
}

struct CoreAnswer {
    uint32_t outcome = 0, value = 0, pc = 0;
};

// Decoding stops at the first word that fails, and the fields after it keep their initial 0.
int32_t QLX_CALL xdr_core_answer(XdrStream* xdrs, void* object) {
    CoreAnswer& a = *static_cast<CoreAnswer*>(object);
    if (xdrs->op != XDR_OP_DECODE) return 1;
    LibraryApi& api = library();
    return api.xdr_u_int(xdrs, &a.outcome) && api.xdr_u_int(xdrs, &a.value) && api.xdr_u_int(xdrs, &a.pc);
}

// Method 1's answer: the processor's name, whether it is emulated, the stack top.
struct CoreDescription {
    char* cpu = nullptr;
    uint32_t emulated = 0;
    uint32_t stack_top = 0;
};

int32_t QLX_CALL xdr_core_description(XdrStream* xdrs, void* object) {
    CoreDescription& d = *static_cast<CoreDescription*>(object);
    LibraryApi& api = library();
    // Decoding into a null cpu makes xdr_string allocate the text, and the free pass releases it
    // through this same line. A name longer than 64 characters fails the decode.
    if (!api.xdr_string(xdrs, &d.cpu, 64)) return 0;
    // The two numbers own no storage, so the free pass ends after the string.
    if (xdrs->op == XDR_OP_FREE) return 1;
    return api.xdr_u_int(xdrs, &d.emulated) && api.xdr_u_int(xdrs, &d.stack_top);
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace

std::string permission_letters(uint32_t permissions) {
    std::string text;
    text += (permissions & QLX_MODLOAD_READ) ? 'r' : '-';
    text += (permissions & QLX_MODLOAD_WRITE) ? 'w' : '-';
    text += (permissions & QLX_MODLOAD_EXECUTE) ? 'x' : '-';
    return text;
}

// On failure regions is left as the caller passed it, and error holds the reason.
bool probe_regions(EmuConnection& connection, std::vector<ProbeRegion>& regions, std::string& error) {
    EmuConnection memory;
    if (!resolve_object(connection, "memory", memory, error)) {
        // Replaces the text from resolve_object with one that tells the user how to go on without
        // the object.
        error = "the probe does not tell its memory regions (it has no 'memory' object); give them with "
                "--region ADDRESS:SIZE:rwx";
        return false;
    }
    RegionAnswer answer;
    uint32_t status = library_prints(
        [&] { return library().clnt_call(&memory, 0, nullptr, nullptr, xdr_region_answer, &answer, 25); });
    if (status != 0) {
        error = std::string("the probe's memory object did not answer: ") + rpc_status_text(status);
        return false;
    }
    regions = answer.regions;
    return true;
}

// Cuts a block into pieces and stops at the first failure, leaving earlier pieces written. A
// length of 70000 goes out as 32768, 32768 and 4464 bytes, each at address + done. blocks counts
// every call, even a failed or empty one, while bytes counts only pieces whose call returned 0.
int32_t QLX_MODLOAD_CALL write_target(void* context, uint32_t address, const uint8_t* bytes, uint32_t length) {
    TargetWriter& writer = *static_cast<TargetWriter*>(context);
    ++writer.blocks;
    for (uint32_t done = 0; done < length;) {
        // Comparing the remainder, not done + kWritePiece, keeps the sum from wrapping for lengths
        // near the 32-bit limit; done < length keeps the subtraction from going below zero.
        const uint32_t piece = length - done < kWritePiece ? length - done : kWritePiece;
        WriteArguments arguments{bytes + done, piece, address + done};
        // Method 4 sends no reply: the call goes out without a wait.
        uint32_t status = library_prints([&] {
            return library().clnt_call(writer.connection, 4, xdr_write_arguments, &arguments, nullptr, nullptr, 25);
        });
        if (status != 0) {
            // Kept in the writer as well as returned, so the RPC status can still be read there
            // after the loader has finished.
            writer.failed_status = status;
            return static_cast<int32_t>(status);
        }
        done += piece;
        writer.bytes += piece;
    }
    return 0;
}

bool probe_core(EmuConnection& connection, EmuConnection& core, CoreInfo& info, std::string& error) {
    if (!resolve_object(connection, "core", core, error)) {
        error = "the probe has no core to run code on (no 'core' object)";
        return false;
    }
    // Set before the description is asked for, so a false return with present true means that the
    // core object exists but did not describe itself.
    info.present = true;
    CoreDescription description;
    uint32_t status = library_prints(
        [&] { return library().clnt_call(&core, 1, nullptr, nullptr, xdr_core_description, &description, 25); });
    if (status != 0) {
        error = std::string("the probe's core object did not answer: ") + rpc_status_text(status);
        return false;
    }
    // The name is copied into info first, since the free below releases the decoded text.
    info.cpu = description.cpu ? description.cpu : "";
    info.emulated = description.emulated != 0;
    library().clnt_freeresult(xdr_core_description, &description);
    return true;
}

// Two results come back: status tells whether the RPC call worked, outcome how the code on the
// core ended. With a nonzero status the other fields may just be their initial zeros, so status
// must be checked first.
CoreCallResult call_on_core(EmuConnection& core, uint32_t address, const std::vector<uint32_t>& words,
                            uint32_t step_limit) {
    CoreArguments arguments{address, step_limit, words};
    CoreAnswer answer;
    CoreCallResult result;
    result.status = library_prints(
        [&] { return library().clnt_call(&core, 0, xdr_core_arguments, &arguments, xdr_core_answer, &answer, 25); });
    result.outcome = answer.outcome;
    result.value = answer.value;
    result.pc = answer.pc;
    return result;
}

// What value means depends on the outcome: the returned number, the faulting address, the
// exception number or the Unicorn error. step_limit must be the one given to call_on_core, as the
// result does not carry it.
std::string describe_core_outcome(const CoreCallResult& result, uint32_t step_limit) {
    if (result.status != 0) return std::string("the core object refused the call: ") + rpc_status_text(result.status);
    switch (result.outcome) {
    case QSIM_CORE_RETURNED:
        // The number is shown unsigned, so code that returns -1 reads "returned 4294967295
        // (0xffffffff)".
        return "returned " + std::to_string(result.value) + " (" + hex(result.value) + ")";
    case QSIM_CORE_STEP_LIMIT:
        return "stopped: " + std::to_string(step_limit) + " instructions ran without a return (pc " + hex(result.pc) +
               "); a larger --steps lets it run longer";
    case QSIM_CORE_MEMORY_FAULT:
        return "memory fault at " + hex(result.value) + " (pc " + hex(result.pc) +
               "): an access outside the regions or against their permissions";
    case QSIM_CORE_EXCEPTION:
        return "exception " + std::to_string(result.value) + " at pc " + hex(result.pc) +
               " (an undefined instruction, bkpt or svc)";
    case QSIM_CORE_UNAVAILABLE:
        return "no core: this simulated probe was built without Unicorn, so it cannot run code "
               "(QSIM_CORE_UNAVAILABLE)";
    case QSIM_CORE_ENGINE_FAILED:
        return "the emulator did not start (Unicorn error " + std::to_string(result.value) + ")";
    default:
        return "unknown outcome " + std::to_string(result.outcome);
    }
}

}  // namespace qlx_console
