// The workloads, written once per implementation behind small interfaces so
// the timed loops and the instruction-count driver run the same code. This
// header includes neither our public header nor libtirpc's: the two declare
// the same C names with different types, so each side lives in its own file.
#ifndef QLX_BENCH_WORKLOADS_H
#define QLX_BENCH_WORKLOADS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace bench {

enum class Direction { encode, decode };

// Every buffer starts on a 64-byte line. glibc's memcpy on some processors
// (rep movsb on AMD Zen) runs 15 to 25 times slower when the destination
// lies a few bytes past the source modulo 4096; buffers left where the heap
// happens to put them would make copy costs vary from build to build.
// Aligned, the distances between our buffers are multiples of 64 and stay
// clear of that window (the channel workload probes it on purpose).
template <typename T>
struct LineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    LineAllocator() = default;
    template <typename U>
    LineAllocator(const LineAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T* p, size_t) { ::operator delete(p, kAlignment); }
    template <typename U>
    bool operator==(const LineAllocator<U>&) const { return true; }
    template <typename U>
    bool operator!=(const LineAllocator<U>&) const { return false; }
};
template <typename T>
using Lines = std::vector<T, LineAllocator<T>>;

// Element counts; the instruction-count driver shrinks them.
struct Sizes {
    uint32_t u32_count = 1000000;
    uint32_t string_count = 100000;
    uint32_t string_length = 16;
    uint32_t opaque_size = 64 * 1024;
    uint32_t channel_payload = 60 * 1024;
};
Sizes& sizes();

// Inputs and decode targets for one implementation. Decoding goes into
// storage made here once (string buffers included), so the loops measure the
// codec and not the heap, the same way for both implementations.
struct XdrData {
    Lines<uint32_t> values;
    Lines<uint32_t> decoded_values;
    Lines<char> string_storage;
    Lines<char*> strings;
    Lines<char> decoded_string_storage;
    Lines<char*> decoded_strings;
    Lines<char*> allocated_strings;  // null: the decode allocates each string
    Lines<uint8_t> opaque;
    Lines<uint8_t> decoded_opaque;
    Lines<uint8_t> wire;  // encode target, decode source
    uint32_t encoded_size = 0;  // bytes the last encode produced

    void make();
    // Empty when the decoded objects equal the inputs, else what differs.
    std::string compare_decoded(bool u32, bool strings, bool opaque) const;
    // Empty when allocated_strings hold the inputs (freed: are all null).
    std::string compare_allocated(bool freed) const;
};

class XdrCodec {
public:
    virtual ~XdrCodec() = default;
    virtual std::string name() const = 0;
    // Each returns false when the routine failed.
    virtual bool u32_array(Direction direction, XdrData& data) = 0;
    virtual bool string_array(Direction direction, XdrData& data) = 0;
    // Decodes the encoded strings into allocated_strings, each string
    // allocated by the routine, then frees them with a free pass over the
    // array (xdr_vector), which leaves the pointers null again.
    virtual bool string_array_allocating(XdrData& data) = 0;
    virtual bool opaque(Direction direction, XdrData& data) = 0;
};

// One call with a u32 argument and a u32 result.
class RpcEcho {
public:
    virtual ~RpcEcho() = default;
    virtual bool call(uint32_t argument, uint32_t& result) = 0;
};

// Sends one block of data on the real-time channel.
class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    virtual bool send(const uint8_t* data, int32_t length) = 0;
};

// Our library, loaded with dlopen(RTLD_LOCAL) from the benchmark's own
// directory so its names never meet libtirpc's. Each factory gives null and
// says why when the piece it needs is not there (yet).
bool our_library_load(std::string& why);
// Switches our XDR to network byte order as the library does when it is
// initialised; answers which order is in force ("network" or "host").
std::string our_library_byte_order();
std::unique_ptr<XdrCodec> make_our_codec(std::string& why);
std::unique_ptr<RpcEcho> make_our_rpc(std::string& why);
// The same echo through qlx_call_raw, the word encoded by hand.
std::unique_ptr<RpcEcho> make_our_raw_rpc(std::string& why);
std::unique_ptr<ChannelSink> make_our_channel(std::string& why);
// The simulated probe alone, answering the echo call our library would make.
std::unique_ptr<RpcEcho> make_probe_only_rpc(std::string& why);

// libtirpc: memory streams, and the in-memory client/server pair.
std::unique_ptr<XdrCodec> make_tirpc_codec();
std::unique_ptr<RpcEcho> make_tirpc_rpc(std::string& why);

}  // namespace bench

#endif
