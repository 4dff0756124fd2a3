// Every shape runs the same routine three ways: decode into a zeroed
// object, free, and (for the seeds) encode an example object.
#include "xdr_fuzz_shapes.h"

#include <cstdlib>
#include <cstring>

#include "qlx4xx_varp.h"
#include "rpc/xdr_internal.h"

namespace xdr_fuzz {
namespace {

// xdr_string and xdr_opaque take a third argument; as element routines they
// are passed by address and called through the three-argument rule. The
// cast goes through the generic function type, which compilers take as
// deliberate.
typedef void (*AnyFunction)();
// The two overloads are told apart by the routine's second parameter: char** picks this one for
// xdr_string, void* the next one for xdr_opaque.
XdrProc as_proc(int32_t(QLX_CALL* routine)(XdrStream*, char**, uint32_t)) {
    return reinterpret_cast<XdrProc>(reinterpret_cast<AnyFunction>(routine));
}
XdrProc as_proc(int32_t(QLX_CALL* routine)(XdrStream*, void*, uint32_t)) {
    return reinterpret_cast<XdrProc>(reinterpret_cast<AnyFunction>(routine));
}

// The discriminant stored beside it decides which member is live: 1 and 4 mean text, 2 object, 3
// number.
union Body {
    char* text;
    XdrNetobj object;
    int32_t number;
};

int32_t QLX_CALL body_text(XdrStream* s, void* o) { return xdr_wrapstring(s, o); }

// The null routine ends the list. A discriminant that is not listed goes to the default routine
// given to xdr_union: xdr_void in xdr_record, none in the "union" shape.
const XdrUnionArm ARMS[] = {
    {1, xdr_wrapstring},
    {2, xdr_netobj},
    {3, xdr_int},
    {4, body_text},
    {0, nullptr},
};

struct Record {
    char* name;
    XdrNetobj blob;
    uint32_t* words;
    uint32_t word_count;
    int32_t kind;
    Body body;
};

// One chain serves encoding, decoding and freeing, as the stream's op decides what each routine
// does. A routine that answers false stops the chain, so in the free pass the members after it
// would stay allocated.
int32_t QLX_CALL xdr_record(XdrStream* s, void* o) {
    Record* r = static_cast<Record*>(o);
    return xdr_wrapstring(s, &r->name) && xdr_netobj(s, &r->blob) &&
           xdr_array(s, reinterpret_cast<void**>(&r->words), &r->word_count, 16, 4, xdr_u_int) &&
           xdr_union(s, &r->kind, &r->body, ARMS, xdr_void);
}

struct Node {
    uint32_t value;
    char* label;
    Node* next;
};

// Recurses through xdr_pointer, one level of calls for each node, so the depth follows the list
// the input describes. A null next ends it.
int32_t QLX_CALL xdr_node(XdrStream* s, void* o) {
    Node* n = static_cast<Node*>(o);
    return xdr_u_int(s, &n->value) && xdr_wrapstring(s, &n->label) &&
           xdr_pointer(s, reinterpret_cast<void**>(&n->next), sizeof(Node), xdr_node);
}

struct Primitives {
    char c;
    unsigned char uc;
    int16_t s;
    uint16_t us;
    int32_t b;
    int32_t e;
    float f;
    double d;
    int32_t i;
    uint32_t u;
};

// Every object the shapes use, zeroed before each run; the free pass must
// leave every pointer in it null again.
struct Object {
    // 13 is no multiple of four, so XDR pads it: 16 bytes on the wire, 13 in memory.
    uint8_t fixed[13];
    uint8_t* bytes;
    uint32_t length;
    char* text;
    char* three[3];
    XdrNetobj netobj;
    // Shared by the array shapes, each with its own element type, so what one shape stored must be
    // freed by that same shape.
    void* array;
    uint32_t count;
    int32_t discriminant;
    Body body;
    Record* record;
    Node* list;
    EmuConnection reference;
    Primitives primitives;
};

// The body is judged by its discriminant because the arms overlap: with discriminant 3, a decoded
// number 7 occupies the same storage and could pass for a non-null text.
bool pointers_null(const Object& o) {
    return o.bytes == nullptr && o.text == nullptr && o.three[0] == nullptr &&
           o.three[1] == nullptr && o.three[2] == nullptr && o.netobj.bytes == nullptr &&
           o.array == nullptr && o.record == nullptr && o.list == nullptr &&
           // The union arm of discriminant 2 lays an XdrNetobj over the body.
           (o.discriminant != 1 && o.discriminant != 4 ? true : o.body.text == nullptr) &&
           (o.discriminant != 2 ? true : o.body.object.bytes == nullptr);
}

EmuConnection reference_origin = {0x1234, 0x51, 0, nullptr};

typedef int32_t (*ShapeRun)(XdrStream*, Object*);

struct Shape {
    const char* name;
    ShapeRun run;
};

// The index in this table is the shape number in an input's first byte, so reordering entries
// changes what stored inputs mean. The same run function encodes, decodes or frees, depending on
// the stream it is given.
const Shape SHAPES[] = {
    {"opaque_13", [](XdrStream* s, Object* o) { return xdr_opaque(s, o->fixed, 13); }},
    {"bytes_1024", [](XdrStream* s, Object* o) { return xdr_bytes(s, &o->bytes, &o->length, 1024); }},
    {"bytes_unbounded",
     [](XdrStream* s, Object* o) { return xdr_bytes(s, &o->bytes, &o->length, 0xFFFFFFFFu); }},
    {"string_64", [](XdrStream* s, Object* o) { return xdr_string(s, &o->text, 64); }},
    {"wrapstring", [](XdrStream* s, Object* o) { return xdr_wrapstring(s, &o->text); }},
    {"netobj", [](XdrStream* s, Object* o) { return xdr_netobj(s, &o->netobj); }},
    {"array_of_strings",
     [](XdrStream* s, Object* o) {
         return xdr_array(s, &o->array, &o->count, 0xFFFFFFFFu, sizeof(char*), as_proc(xdr_string));
     }},
    {"array_of_words",
     [](XdrStream* s, Object* o) {
         // No limit is set on the count, so the routine itself has to cope with the size:
         // 0x40000000 words of 4 bytes come to 2^32, which is 0 in 32 bits.
         return xdr_array(s, &o->array, &o->count, 0xFFFFFFFFu, 4, xdr_u_int);
     }},
    {"array_of_shorts",
     [](XdrStream* s, Object* o) {
         // A short takes 2 bytes in the array but a full 4-byte unit on the wire, so the memory
         // size and the encoded size differ.
         return xdr_array(s, &o->array, &o->count, 0xFFFFFFFFu, 2, xdr_short);
     }},
    {"array_of_opaque",
     [](XdrStream* s, Object* o) {
         return xdr_array(s, &o->array, &o->count, 0xFFFFFFFFu, 8, as_proc(xdr_opaque));
     }},
    {"array_same_2",
     [](XdrStream* s, Object* o) {
         return xdr_array_same(s, &o->array, &o->count, 0xFFFFFFFFu, 2);
     }},
    {"array_same_4096",
     [](XdrStream* s, Object* o) {
         // With elements this large, a count of 0x100000 already reaches 2^32 bytes.
         return xdr_array_same(s, &o->array, &o->count, 0xFFFFFFFFu, 4096);
     }},
    {"vector_of_strings",
     [](XdrStream* s, Object* o) { return xdr_vector(s, o->three, 3, sizeof(char*), xdr_wrapstring); }},
    {"union",
     [](XdrStream* s, Object* o) { return xdr_union(s, &o->discriminant, &o->body, ARMS, nullptr); }},
    {"reference_to_record",
     [](XdrStream* s, Object* o) {
         // Unlike xdr_pointer below, a reference has no presence flag on the wire: decoding always
         // expects a record.
         return xdr_reference(s, reinterpret_cast<void**>(&o->record), sizeof(Record), xdr_record);
     }},
    {"pointer_list",
     [](XdrStream* s, Object* o) {
         return xdr_pointer(s, reinterpret_cast<void**>(&o->list), sizeof(Node), xdr_node);
     }},
    {"array_of_records",
     [](XdrStream* s, Object* o) {
         return xdr_array(s, &o->array, &o->count, 64, sizeof(Record), xdr_record);
     }},
    {"handle_reference",
     [](XdrStream* s, Object* o) {
         // Set here because run_input gives its decoding stream no user_data.
         s->user_data = &reference_origin;
         return xdr_HandleVarp(s, &o->reference);
     }},
    {"primitives",
     [](XdrStream* s, Object* o) -> int32_t {
         // The lambda spells out its int32_t return type, since the && chain yields bool and a
         // lambda returning bool would not convert to ShapeRun.
         Primitives& p = o->primitives;
         return xdr_char(s, &p.c) && xdr_u_char(s, &p.uc) && xdr_short(s, &p.s) &&
                xdr_u_short(s, &p.us) && xdr_bool(s, &p.b) && xdr_enum(s, &p.e) &&
                xdr_float(s, &p.f) && xdr_double(s, &p.d) && xdr_int(s, &p.i) &&
                xdr_uint32_t(s, &p.u);
     }},
    // The indirect call's rule: xdr_string gets no length limit, xdr_opaque
    // asks for 0xFFFFFFFF bytes; a plain routine gets two arguments.
    {"indirect_string",
     [](XdrStream* s, Object* o) { return call_indirect_xdr_func(as_proc(xdr_string), s, &o->text); }},
    {"indirect_opaque",
     [](XdrStream* s, Object* o) {
         // fixed holds 13 bytes, so this shape relies on the huge length being refused before
         // anything is copied.
         return call_indirect_xdr_func(as_proc(xdr_opaque), s, o->fixed);
     }},
    {"indirect_netobj",
     [](XdrStream* s, Object* o) { return call_indirect_xdr_func(xdr_netobj, s, &o->netobj); }},
};

const uint32_t SHAPE_COUNT = sizeof SHAPES / sizeof SHAPES[0];

char* copy_text(const char* text) {
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// Takes an explicit length because the bytes may contain zeros, where strlen would stop.
uint8_t* copy_bytes(const char* text, uint32_t length) {
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    std::memcpy(copy, text, length);
    return copy;
}

// An example object for each shape, built on the heap the way decoding
// would build it, so that the free pass releases it afterwards.
void fill_example(uint32_t shape, Object* o) {
    std::memcpy(o->fixed, "thirteen byte", 13);
    o->bytes = copy_bytes("probe\0bytes", 11);
    // Five letters, the zero and five letters; the literal's own terminator is not counted.
    o->length = 11;
    o->text = copy_text("kelpo");
    o->three[0] = copy_text("echo");
    o->three[1] = copy_text("");
    o->three[2] = copy_text("arith");
    o->netobj.bytes = copy_bytes("\x10\x77\x00\x2f", 4);
    o->netobj.length = 4;
    o->discriminant = 2;
    o->body.object.bytes = copy_bytes("union", 5);
    o->body.object.length = 5;
    o->reference.id = 7;
    // Values with the top bit set show up wrong widening: -2 and 0xFFFE are the same 16 bits, but
    // become 0xFFFFFFFE and 0x0000FFFE as 32-bit units.
    o->primitives = Primitives{'q', 0xF0, -2, 0xFFFE, 1, 3, 1.5f, -2.25, -7, 0x80000000u};
    // The extra members are chosen by name, so a shape renamed in SHAPES must be renamed here too.
    // An array shape without a branch, such as array_of_opaque, keeps a null array and a count of
    // 0.
    const char* name = SHAPES[shape].name;
    if (std::strcmp(name, "array_of_strings") == 0) {
        char** strings = static_cast<char**>(std::calloc(2, sizeof(char*)));
        strings[0] = copy_text("varpconnection");
        strings[1] = copy_text("caller");
        o->array = strings;
        o->count = 2;
    } else if (std::strcmp(name, "array_of_words") == 0 || std::strcmp(name, "array_same_2") == 0 ||
               std::strcmp(name, "array_of_shorts") == 0) {
        o->array = copy_bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
        // The same 12 bytes are 3 words of 4 or 6 elements of 2.
        o->count = std::strcmp(name, "array_of_words") == 0 ? 3 : 6;
    } else if (std::strcmp(name, "array_same_4096") == 0) {
        o->array = std::calloc(1, 4096);
        o->count = 1;
    } else if (std::strcmp(name, "array_of_records") == 0 ||
               std::strcmp(name, "reference_to_record") == 0) {
        // Zeroed memory leaves words and body null until they are filled. The first record takes
        // union arm 1, a text, and the second arm 3, a number.
        Record* records = static_cast<Record*>(std::calloc(2, sizeof(Record)));
        for (int i = 0; i < 2; ++i) {
            records[i].name = copy_text(i ? "second" : "first");
            records[i].blob.bytes = copy_bytes("blob", 4);
            records[i].blob.length = 4;
            records[i].words = static_cast<uint32_t*>(std::calloc(2, 4));
            records[i].words[1] = 0xC0FFEE;
            records[i].word_count = 2;
            records[i].kind = i ? 3 : 1;
            if (i) records[i].body.number = -5;
            else records[i].body.text = copy_text("arm one");
        }
        if (name[0] == 'r') {
            // One record only: release the second again.
            Object spare{};
            // Points into the middle of the records block, so only the members may be released,
            // through xdr_record; xdr_reference would also try to free the record itself. The
            // block stays whole and is freed later through its start.
            spare.record = records + 1;
            XdrStream f{};
            f.op = XDR_OP_FREE;
            xdr_record(&f, spare.record);
            o->record = records;
        } else {
            o->array = records;
            o->count = 2;
        }
    } else if (std::strcmp(name, "pointer_list") == 0) {
        Node* first = static_cast<Node*>(std::calloc(1, sizeof(Node)));
        // Its next stays null from calloc, which ends the list after two nodes.
        Node* second = static_cast<Node*>(std::calloc(1, sizeof(Node)));
        first->value = 1;
        first->label = copy_text("head");
        first->next = second;
        second->value = 2;
        second->label = copy_text("tail");
        o->list = first;
    }
}

int32_t free_object(uint32_t shape, Object* o) {
    XdrStream f{};
    f.op = XDR_OP_FREE;
    f.user_data = &reference_origin;
    // This shape has to run first. The array shapes share one pointer, so another one running
    // earlier would free the strings' array as plain words and lose the strings; afterwards the
    // others find null and have nothing to release.
    int32_t result = SHAPES[shape].run(&f, o);
    // Each shape touches only its own members; the example's others are
    // released by running their shapes too.
    for (uint32_t other = 0; other < SHAPE_COUNT; ++other) {
        if (other != shape) SHAPES[other].run(&f, o);
    }
    return result;
}

}  // namespace

uint32_t shape_count() { return SHAPE_COUNT; }

const char* shape_name(uint32_t shape) { return shape < SHAPE_COUNT ? SHAPES[shape].name : "?"; }

// Decodes one input, frees the result and traps if a pointer survives. The first byte holds the
// byte order in bit 0 and the shape above it: 0x0D is little endian and shape 6, array_of_strings.
// The rest is the encoded data.
int run_input(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    QZ_VRN::xdr_little_endian = data[0] & 1;
    // Seven bits count to 127, more than there are shapes, so the remainder keeps the index valid:
    // with 22 shapes, 0x2D gives 22 and wraps to shape 0.
    const uint32_t shape = (data[0] >> 1) % SHAPE_COUNT;
    const size_t length = size - 1;
    // Exactly the input's bytes on the heap, so that a read past the end is
    // an AddressSanitizer report rather than a look at the neighbour.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (length) std::memcpy(bytes, data + 1, length);

    XdrStream stream;
    xdrmem_create(&stream, bytes, static_cast<uint32_t>(length), XDR_OP_DECODE);
    Object object;
    // Decoding allocates where it finds a null pointer and writes through any other, so stray
    // values here would be taken for buffers.
    std::memset(&object, 0, sizeof object);
    const int result = SHAPES[shape].run(&stream, &object);

    XdrStream f;
    std::memset(&f, 0, sizeof f);
    f.op = XDR_OP_FREE;
    f.user_data = &reference_origin;
    // Runs after a failed decode as well, since members decoded before the failure already own
    // memory. The stream has only its op and user_data set, so freeing must not read from it.
    SHAPES[shape].run(&f, &object);
    if (!pointers_null(object)) __builtin_trap();
    xdrmem_destroy(&stream);
    std::free(bytes);
    return result;
}

// The shape must be below shape_count(), as it indexes SHAPES unchecked. The byte order set here
// stays in force after the return.
std::vector<uint8_t> example_input(uint32_t shape, bool little_endian) {
    QZ_VRN::xdr_little_endian = little_endian ? 1 : 0;
    Object object;
    std::memset(&object, 0, sizeof object);
    fill_example(shape, &object);
    std::vector<uint8_t> buffer(8192);
    XdrStream stream;
    xdrmem_create(&stream, buffer.data(), static_cast<uint32_t>(buffer.size()), XDR_OP_ENCODE);
    stream.user_data = &reference_origin;
    SHAPES[shape].run(&stream, &object);
    // Cuts the buffer to what was encoded; the run's result is not looked at, so a shape that
    // stops early yields a shorter seed.
    buffer.resize(xdrmem_getpos(&stream));
    free_object(shape, &object);
    // The reverse of run_input's split: shape 10 in little endian becomes 0x15.
    buffer.insert(buffer.begin(), static_cast<uint8_t>((shape << 1) | (little_endian ? 1 : 0)));
    return buffer;
}

}  // namespace xdr_fuzz
