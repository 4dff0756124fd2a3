// The reference: libtirpc's memory stream and its in-memory (raw) client and
// server pair, used the way an ONC RPC program would use them.
#include <rpc/rpc.h>

#include "workloads.h"

namespace bench {
namespace {

// Runs libtirpc's XDR routines over one memory stream per call. The same routine encodes or
// decodes depending on the stream's operation, so each method only chooses the input or the decode
// target and lets open() set the direction.
class TirpcCodec : public XdrCodec {
public:
    std::string name() const override { return "libtirpc"; }

    bool u32_array(Direction direction, XdrData& data) override {
        XDR x;
        open(x, direction, data);
        const u_int n = sizes().u32_count;
        u_int count = n;
        char* array = reinterpret_cast<char*>(direction == Direction::encode ? data.values.data()
                                                                             : data.decoded_values.data());
        // n is the upper limit, while count is overwritten on decode with the number found on the
        // wire. A shorter array would pass xdr_array and leave old values in the tail, hence the
        // check that count is still n.
        const bool ok = xdr_array(&x, &array, &count, n, sizeof(u_int), (xdrproc_t)xdr_u_int) && count == n;
        close(x, direction, data);
        return ok;
    }

    bool string_array(Direction direction, XdrData& data) override {
        XDR x;
        open(x, direction, data);
        const u_int n = sizes().string_count;
        u_int count = n;
        // The decode pointers are already set, so xdr_wrapstring writes into those buffers instead
        // of allocating. It takes no length limit from here: the buffers fit because the wire
        // holds strings of the same string_length.
        char* array = reinterpret_cast<char*>(direction == Direction::encode ? data.strings.data()
                                                                             : data.decoded_strings.data());
        const bool ok =
            xdr_array(&x, &array, &count, n, sizeof(char*), (xdrproc_t)xdr_wrapstring) && count == n;
        close(x, direction, data);
        return ok;
    }

    bool string_array_allocating(XdrData& data) override {
        XDR x;
        open(x, Direction::decode, data);
        const u_int n = sizes().string_count;
        u_int count = n;
        // These entries must be null on entry, as that is what makes the routine allocate each
        // string.
        char* array = reinterpret_cast<char*>(data.allocated_strings.data());
        bool ok = xdr_array(&x, &array, &count, n, sizeof(char*), (xdrproc_t)xdr_wrapstring) && count == n;
        xdr_destroy(&x);
        XDR f;
        // Freeing touches no stream, so the operation is the only field set. xdr_array in this
        // mode would also free the array itself, which belongs to the vector; xdr_vector frees
        // just the elements. The call stands before `&& ok` so that strings from a decode that
        // failed halfway are released too.
        f.x_op = XDR_FREE;
        ok = xdr_vector(&f, array, n, sizeof(char*), (xdrproc_t)xdr_wrapstring) && ok;
        return ok;
    }

    bool opaque(Direction direction, XdrData& data) override {
        XDR x;
        open(x, direction, data);
        uint8_t* block = direction == Direction::encode ? data.opaque.data() : data.decoded_opaque.data();
        // Fixed-length opaque data has no count on the wire, so both directions must use the same
        // size. The default 65536 is a multiple of 4 and needs no padding.
        const bool ok = xdr_opaque(&x, reinterpret_cast<char*>(block), sizes().opaque_size);
        close(x, direction, data);
        return ok;
    }

private:
    static void open(XDR& x, Direction direction, XdrData& data) {
        xdrmem_create(&x, reinterpret_cast<char*>(data.wire.data()), u_int(data.wire.size()),
                      direction == Direction::encode ? XDR_ENCODE : XDR_DECODE);
    }
    static void close(XDR& x, Direction direction, XdrData& data) {
        // The position has to be read before the stream is destroyed. A decode leaves encoded_size
        // alone, so it keeps describing the last encode: 4 + 1000000 * 4 = 4000004 bytes for the
        // default u32 array.
        if (direction == Direction::encode) data.encoded_size = xdr_getpos(&x);
        xdr_destroy(&x);
    }
};

constexpr rpcprog_t kEchoProgram = 0x20000123;
constexpr rpcvers_t kEchoVersion = 1;
constexpr rpcproc_t kEchoProcedure = 1;

// Each path sends one reply, either a result or an error. Procedure 0 answers with nothing, as RPC
// convention expects of every program.
void echo_dispatch(struct svc_req* request, SVCXPRT* transport) {
    if (request->rq_proc == NULLPROC) {
        svc_sendreply(transport, (xdrproc_t)xdr_void, nullptr);
        return;
    }
    if (request->rq_proc != kEchoProcedure) {
        svcerr_noproc(transport);
        return;
    }
    u_int value = 0;
    if (!svc_getargs(transport, (xdrproc_t)xdr_u_int, reinterpret_cast<char*>(&value))) {
        svcerr_decode(transport);
        return;
    }
    svc_sendreply(transport, (xdrproc_t)xdr_u_int, reinterpret_cast<char*>(&value));
}

class TirpcEcho : public RpcEcho {
public:
    // Takes ownership of the client handle, which the destructor destroys.
    explicit TirpcEcho(CLIENT* client) : client_(client) {}
    ~TirpcEcho() override { clnt_destroy(client_); }

    bool call(uint32_t argument, uint32_t& result) override {
        timeval timeout{25, 0};
        u_int in = argument;
        u_int out = 0;
        const bool ok = clnt_call(client_, kEchoProcedure, (xdrproc_t)xdr_u_int, reinterpret_cast<char*>(&in),
                                  (xdrproc_t)xdr_u_int, reinterpret_cast<char*>(&out), timeout) == RPC_SUCCESS;
        // Copied on failure too, so the caller must check the return value before using result.
        result = out;
        return ok;
    }

private:
    CLIENT* client_;
};

}  // namespace

std::unique_ptr<XdrCodec> make_tirpc_codec() { return std::make_unique<TirpcCodec>(); }

std::unique_ptr<RpcEcho> make_tirpc_rpc(std::string& why) {
    // The raw pair shares one in-process buffer; the client's call runs the
    // server's dispatch directly, so this is the cost of the RPC layers alone.
    SVCXPRT* transport = svcraw_create();
    if (transport == nullptr) {
        why = "svcraw_create failed";
        return nullptr;
    }
    // Protocol 0 keeps the registration inside this process, with no entry made at the port
    // mapper. Program and version must match those given to clntraw_create, or the call finds no
    // dispatcher.
    if (!svc_register(transport, kEchoProgram, kEchoVersion, echo_dispatch, 0)) {
        why = "svc_register failed";
        return nullptr;
    }
    CLIENT* client = clntraw_create(kEchoProgram, kEchoVersion);
    if (client == nullptr) {
        why = "clntraw_create failed";
        return nullptr;
    }
    return std::make_unique<TirpcEcho>(client);
}

}  // namespace bench
