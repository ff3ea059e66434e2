// The object word and type objects.
//
// Every Python value is one 32-bit word, ku_obj_t. The low bits tell what it
// holds, tested in this order:
//   ...1   small integer, value = w >> 1 (31-bit two's complement)
//   ..00   pointer to a structure whose first word is its type
//   w & 0xFF80000F == 0x6   interned string, number w >> 4
//   w & 0xFF80000F == 0xE   immediate (None 0x0E, False 0x1E, True 0x3E)
//   otherwise with ..10     a single-precision float carried in the word
// A float word is the IEEE single with its two lowest mantissa bits replaced
// by the tag 10, offset by 0x80800000 so that qstr and immediate words (which
// would be NaN patterns) have the top nine bits clear.
#pragma once

#include <cstring>
#include <initializer_list>

#include "py/kuconfig.h"
#include "py/misc.h"
#include "py/qstr.h"

typedef void *ku_obj_t;
typedef const void *ku_const_obj_t;
typedef ku_const_obj_t ku_rom_obj_t;

struct ku_print_t;
struct ku_obj_type_t;
struct ku_obj_dict_t;

// ---------------------------------------------------------------------------
// Encodings. The constant words are macros so that they can appear in tables
// that the compiler places in read-only data.

#define KU_OBJ_VOID ((ku_obj_t)0)   // no object: not found, not handled, the end
#define KU_OBJ_MARKER ((ku_obj_t)4) // sentinel distinct from every pointer
#define ku_const_none ((ku_obj_t)0x0E)
#define ku_const_false ((ku_obj_t)0x1E)
#define ku_const_true ((ku_obj_t)0x3E)

#define KU_OBJ_NEW_SMALL_INT(v) ((ku_obj_t)((((ku_uint_t)(v)) << 1) | 1))
#define KU_OBJ_NEW_QSTR(q) ((ku_obj_t)((((ku_uint_t)(q)) << 4) | 6))
#define KU_OBJ_NEW_IMMEDIATE_OBJ(n) ((ku_obj_t)((((ku_uint_t)(n)) << 4) | 0xE))
#define KU_OBJ_FROM_PTR(p) ((ku_obj_t)(p))

// Entries of read-only tables.
#define KU_ROM_INT(i) KU_OBJ_NEW_SMALL_INT(i)
#define KU_ROM_QSTR(q) KU_OBJ_NEW_QSTR(q)
#define KU_ROM_PTR(p) ((ku_rom_obj_t)(p))
#define KU_ROM_NONE ku_const_none
#define KU_ROM_FALSE ku_const_false
#define KU_ROM_TRUE ku_const_true

inline ku_uint_t ku_obj_word(ku_const_obj_t o) {
    return reinterpret_cast<uintptr_t>(o);
}
inline ku_obj_t ku_obj_from_word(ku_uint_t w) {
    return reinterpret_cast<ku_obj_t>(static_cast<uintptr_t>(w));
}

inline bool ku_obj_is_small_int(ku_const_obj_t o) {
    return (ku_obj_word(o) & 1) != 0;
}
inline ku_int_t ku_obj_small_int_value(ku_const_obj_t o) {
    return static_cast<ku_int_t>(ku_obj_word(o)) >> 1;
}
inline ku_obj_t ku_obj_new_small_int(ku_int_t v) {
    return ku_obj_from_word((static_cast<ku_uint_t>(v) << 1) | 1);
}
// A value fits when its top two bits are equal (v and v << 1 have one sign).
inline bool ku_small_int_fits(ku_int_t v) {
    return ((static_cast<ku_uint_t>(v) ^ (static_cast<ku_uint_t>(v) << 1)) & 0x80000000u) == 0;
}
constexpr ku_int_t KU_SMALL_INT_MIN = -(1 << 30);
constexpr ku_int_t KU_SMALL_INT_MAX = (1 << 30) - 1;

inline bool ku_obj_is_qstr(ku_const_obj_t o) {
    return (ku_obj_word(o) & 0xFF80000Fu) == 0x00000006u;
}
inline qstr ku_obj_qstr_value(ku_const_obj_t o) {
    return ku_obj_word(o) >> 4;
}
inline ku_obj_t ku_obj_new_qstr(qstr q) {
    return ku_obj_from_word((static_cast<ku_uint_t>(q) << 4) | 6);
}

inline bool ku_obj_is_immediate_obj(ku_const_obj_t o) {
    return (ku_obj_word(o) & 0xFF80000Fu) == 0x0000000Eu;
}
inline ku_uint_t ku_obj_immediate_obj_value(ku_const_obj_t o) {
    return ku_obj_word(o) >> 4;
}
inline ku_obj_t ku_obj_new_immediate_obj(ku_uint_t n) {
    return ku_obj_from_word((n << 4) | 0xE);
}
inline ku_obj_t ku_obj_new_bool(bool b) {
    return b ? ku_const_true : ku_const_false;
}

inline bool ku_obj_is_float(ku_const_obj_t o) {
    ku_uint_t w = ku_obj_word(o);
    return (w & 3) == 2 && (w & 0xFF800007u) != 0x00000006u;
}
inline bool ku_obj_is_obj(ku_const_obj_t o) {
    return (ku_obj_word(o) & 3) == 0;
}

// Float boxing: a NaN becomes the canonical quiet NaN word; otherwise the two
// lowest mantissa bits are replaced by the tag and the word is offset.
inline ku_obj_t ku_obj_new_float(ku_float_t f) {
    if (f != f) {
        return ku_obj_from_word(0x00400002u);
    }
    ku_uint_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return ku_obj_from_word(((bits & ~3u) | 2u) - 0x7F800000u);
}
// Unboxing refills the two lost mantissa bits with a copy of the next two.
inline ku_float_t ku_obj_float_get(ku_const_obj_t o) {
    ku_uint_t r = ku_obj_word(o) + 0x7F800000u;
    ku_uint_t bits = (r & ~3u) | ((r >> 2) & 3u);
    ku_float_t f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

template <typename T> inline T *ku_obj_to_ptr(ku_const_obj_t o) {
    return static_cast<T *>(const_cast<void *>(o));
}

// ---------------------------------------------------------------------------
// Objects and types.

struct ku_obj_base_t {
    const ku_obj_type_t *type;
};
typedef ku_obj_base_t ku_obj_object_t;

enum ku_print_kind_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

enum ku_unary_op_t : uint8_t {
    KU_UNARY_OP_POSITIVE,
    KU_UNARY_OP_NEGATIVE,
    KU_UNARY_OP_INVERT,
    KU_UNARY_OP_NOT,
    KU_UNARY_OP_BOOL,
    KU_UNARY_OP_LEN,
    KU_UNARY_OP_HASH,
    KU_UNARY_OP_ABS,
    KU_UNARY_OP_INT_MAYBE,
    KU_UNARY_OP_FLOAT_MAYBE,
    KU_UNARY_OP_COMPLEX_MAYBE,
    KU_UNARY_OP_SIZEOF,
    KU_UNARY_OP_NUM_BYTECODE = KU_UNARY_OP_NOT + 1,
};

enum ku_binary_op_t : uint8_t {
    KU_BINARY_OP_LESS,
    KU_BINARY_OP_MORE,
    KU_BINARY_OP_EQUAL,
    KU_BINARY_OP_LESS_EQUAL,
    KU_BINARY_OP_MORE_EQUAL,
    KU_BINARY_OP_NOT_EQUAL,
    KU_BINARY_OP_IN,
    KU_BINARY_OP_IS,
    KU_BINARY_OP_EXCEPTION_MATCH,

    KU_BINARY_OP_INPLACE_OR,
    KU_BINARY_OP_INPLACE_XOR,
    KU_BINARY_OP_INPLACE_AND,
    KU_BINARY_OP_INPLACE_LSHIFT,
    KU_BINARY_OP_INPLACE_RSHIFT,
    KU_BINARY_OP_INPLACE_ADD,
    KU_BINARY_OP_INPLACE_SUBTRACT,
    KU_BINARY_OP_INPLACE_MULTIPLY,
    KU_BINARY_OP_INPLACE_MAT_MULTIPLY,
    KU_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    KU_BINARY_OP_INPLACE_TRUE_DIVIDE,
    KU_BINARY_OP_INPLACE_MODULO,
    KU_BINARY_OP_INPLACE_POWER,

    KU_BINARY_OP_OR,
    KU_BINARY_OP_XOR,
    KU_BINARY_OP_AND,
    KU_BINARY_OP_LSHIFT,
    KU_BINARY_OP_RSHIFT,
    KU_BINARY_OP_ADD,
    KU_BINARY_OP_SUBTRACT,
    KU_BINARY_OP_MULTIPLY,
    KU_BINARY_OP_MAT_MULTIPLY,
    KU_BINARY_OP_FLOOR_DIVIDE,
    KU_BINARY_OP_TRUE_DIVIDE,
    KU_BINARY_OP_MODULO,
    KU_BINARY_OP_POWER,

    KU_BINARY_OP_DIVMOD,
    KU_BINARY_OP_CONTAINS,

    KU_BINARY_OP_REVERSE_OR,
    KU_BINARY_OP_REVERSE_XOR,
    KU_BINARY_OP_REVERSE_AND,
    KU_BINARY_OP_REVERSE_LSHIFT,
    KU_BINARY_OP_REVERSE_RSHIFT,
    KU_BINARY_OP_REVERSE_ADD,
    KU_BINARY_OP_REVERSE_SUBTRACT,
    KU_BINARY_OP_REVERSE_MULTIPLY,
    KU_BINARY_OP_REVERSE_MAT_MULTIPLY,
    KU_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    KU_BINARY_OP_REVERSE_TRUE_DIVIDE,
    KU_BINARY_OP_REVERSE_MODULO,
    KU_BINARY_OP_REVERSE_POWER,

    KU_BINARY_OP_NOT_IN,
    KU_BINARY_OP_IS_NOT,
};
// The runtime derives one operator form from another by these offsets.
static_assert(KU_BINARY_OP_EXCEPTION_MATCH == 8 && KU_BINARY_OP_INPLACE_OR == 9);
static_assert(KU_BINARY_OP_OR == KU_BINARY_OP_INPLACE_OR + 13);
static_assert(KU_BINARY_OP_POWER == KU_BINARY_OP_INPLACE_POWER + 13);
static_assert(KU_BINARY_OP_DIVMOD == 35 && KU_BINARY_OP_CONTAINS == 36);
static_assert(KU_BINARY_OP_REVERSE_OR == KU_BINARY_OP_OR + 15);
static_assert(KU_BINARY_OP_REVERSE_POWER == KU_BINARY_OP_POWER + 15);
static_assert(KU_BINARY_OP_NOT_IN == 50 && KU_BINARY_OP_IS_NOT == 51);

// Iterators that need no heap: a caller may pass one of these to getiter.
struct ku_obj_iter_buf_t {
    ku_obj_base_t base;
    ku_obj_t buf[3];
};

struct ku_buffer_info_t {
    void *buf;
    size_t len; // in bytes
    int typecode;
};
constexpr unsigned KU_BUF_READ = 1;
constexpr unsigned KU_BUF_WRITE = 2;
constexpr unsigned KU_BUF_RW = 3;
constexpr unsigned KU_BUF_REQUIRED = 4;

typedef ku_obj_t (*ku_fun_0_t)();
typedef ku_obj_t (*ku_fun_1_t)(ku_obj_t);
typedef ku_obj_t (*ku_fun_2_t)(ku_obj_t, ku_obj_t);
typedef ku_obj_t (*ku_fun_3_t)(ku_obj_t, ku_obj_t, ku_obj_t);

typedef ku_obj_t (*ku_make_new_fun_t)(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const ku_obj_t *args);
typedef void (*ku_print_fun_t)(const ku_print_t *print, ku_obj_t o, ku_print_kind_t kind);
typedef ku_obj_t (*ku_call_fun_t)(ku_obj_t fun, size_t n_args, size_t n_kw, const ku_obj_t *args);
typedef ku_obj_t (*ku_unary_op_fun_t)(ku_unary_op_t op, ku_obj_t o);
typedef ku_obj_t (*ku_binary_op_fun_t)(ku_binary_op_t op, ku_obj_t lhs, ku_obj_t rhs);
typedef void (*ku_attr_fun_t)(ku_obj_t self_in, qstr attr, ku_obj_t *dest);
typedef ku_obj_t (*ku_subscr_fun_t)(ku_obj_t self_in, ku_obj_t index, ku_obj_t value);
typedef ku_obj_t (*ku_getiter_fun_t)(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf);
typedef ku_fun_1_t ku_iternext_fun_t;
typedef int (*ku_buffer_fun_t)(ku_obj_t obj, ku_buffer_info_t *bufinfo, ku_uint_t flags);

struct ku_getiter_iternext_custom_t {
    ku_getiter_fun_t getiter;
    ku_iternext_fun_t iternext;
};

// Type flags.
constexpr uint16_t KU_TYPEF_SUBCLASSED = 0x0001;
constexpr uint16_t KU_TYPEF_SPECIAL_ACCESSORS = 0x0002;
constexpr uint16_t KU_TYPEF_EQ_IRREFLEXIVE = 0x0004;
constexpr uint16_t KU_TYPEF_EQ_ANY_TYPE = 0x0008;
constexpr uint16_t KU_TYPEF_EQ_OWN_NE = 0x0010;
constexpr uint16_t KU_TYPEF_SELF_BINDING = 0x0020;
constexpr uint16_t KU_TYPEF_NATIVE_FUN = 0x0040;
constexpr uint16_t KU_TYPEF_ITER_NEXT = 0x0080;
constexpr uint16_t KU_TYPEF_ITER_PAIR = 0x0100;
constexpr uint16_t KU_TYPEF_ITER_STREAM = 0x0180;
constexpr uint16_t KU_TYPEF_ITER_MASK = 0x0180;
constexpr uint16_t KU_TYPEF_USER_CLASS = 0x0200;
constexpr uint16_t KU_TYPEF_STACK_SLICE = 0x0400;
constexpr uint16_t KU_TYPEF_JSON = 0x0800;

// A type stores only the slots it has: one index byte per slot kind (0 = no
// such slot, k = slots[k - 1]) and then the present slots, in any order.
struct ku_obj_type_t {
    ku_obj_base_t base; // its type is ku_type_type
    uint16_t flags;
    uint16_t name; // qstr
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    const void *slots[];
};
static_assert(sizeof(ku_obj_type_t) == 20, "a static type is 20 bytes plus 4 per slot");
static_assert(offsetof(ku_obj_type_t, slot_index_make_new) == 8);
static_assert(offsetof(ku_obj_type_t, slots) == 20);

// Slot kinds, in the order of the index bytes.
enum class ku_slot : uint8_t {
    make_new,
    print,
    call,
    unary_op,
    binary_op,
    attr,
    subscr,
    iter,
    getiter = iter,  // the iter slot holding a getiter function
    iternext = iter, // the iter slot holding an iternext function (KU_TYPEF_ITER_NEXT)
    buffer,
    protocol,
    parent,
    locals_dict,
};
constexpr size_t KU_NUM_SLOT_KINDS = 12;

// The value types of each slot, for the typed slot initialiser KU_SLOT.
typedef ku_make_new_fun_t ku_make_new_slot_t;
typedef ku_print_fun_t ku_print_slot_t;
typedef ku_call_fun_t ku_call_slot_t;
typedef ku_unary_op_fun_t ku_unary_op_slot_t;
typedef ku_binary_op_fun_t ku_binary_op_slot_t;
typedef ku_attr_fun_t ku_attr_slot_t;
typedef ku_subscr_fun_t ku_subscr_slot_t;
// The iter slot holds a getiter, an iternext or a custom pair, by the flags;
// types name the form they store (getiter, iternext or iter for the pair).
typedef const ku_getiter_iternext_custom_t *ku_iter_slot_t;
typedef ku_getiter_fun_t ku_getiter_slot_t;
typedef ku_iternext_fun_t ku_iternext_slot_t;
typedef ku_buffer_fun_t ku_buffer_slot_t;
typedef const void *ku_protocol_slot_t;
typedef const void *ku_parent_slot_t;
typedef const ku_obj_dict_t *ku_locals_dict_slot_t;

inline const uint8_t *ku_type_slot_indices(const ku_obj_type_t *t) {
    return &t->slot_index_make_new;
}
inline bool ku_type_has_slot(const ku_obj_type_t *t, ku_slot s) {
    return ku_type_slot_indices(t)[static_cast<size_t>(s)] != 0;
}
inline const void *ku_type_get_slot(const ku_obj_type_t *t, ku_slot s) {
    uint8_t i = ku_type_slot_indices(t)[static_cast<size_t>(s)];
    return i ? t->slots[i - 1] : nullptr;
}
// Reads the slot as its declared function type; null when absent.
#define KU_TYPE_HAS_SLOT(t, kind) ((t)->slot_index_##kind != 0)
// For the iter slot, read it with ku_type_get_slot and cast by the flags.
#define KU_TYPE_GET_SLOT(t, kind) \
    (reinterpret_cast<ku_##kind##_slot_t>(const_cast<void *>((t)->slots[(t)->slot_index_##kind - 1])))
#define KU_TYPE_GET_SLOT_OR_NULL(t, kind) \
    (KU_TYPE_HAS_SLOT(t, kind) ? KU_TYPE_GET_SLOT(t, kind) : nullptr)

// Position (1-based) of slot kind [which] in [order], 0 when it is absent.
constexpr uint8_t ku_slot_position(ku_slot which, std::initializer_list<ku_slot> order) {
    uint8_t i = 1;
    for (ku_slot s : order) {
        if (s == which) {
            return i;
        }
        ++i;
    }
    return 0;
}

// Defining a constant type: KU_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, flags,
// kind, value, kind, value, ...), up to twelve slot pairs, for example
//   KU_DEFINE_CONST_OBJ_TYPE(ku_type_bool, KU_QSTR_bool, 0x0808,
//       make_new, bool_make_new, print, bool_print);
#define KU_SLOT(kind, value) \
    reinterpret_cast<const void *>(static_cast<ku_##kind##_slot_t>(value))

#define KU_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
                     _18, _19, _20, _21, _22, _23, _24, N, ...)                                    \
    N
#define KU_PP_NARGS(...) \
    KU_PP_NARGS_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, \
                 6, 5, 4, 3, 2, 1, 0)
#define KU_PP_CAT_(a, b) a##b
#define KU_PP_CAT(a, b) KU_PP_CAT_(a, b)

#define KU_PK_2(k, v) ku_slot::k
#define KU_PK_4(k, v, ...) ku_slot::k, KU_PK_2(__VA_ARGS__)
#define KU_PK_6(k, v, ...) ku_slot::k, KU_PK_4(__VA_ARGS__)
#define KU_PK_8(k, v, ...) ku_slot::k, KU_PK_6(__VA_ARGS__)
#define KU_PK_10(k, v, ...) ku_slot::k, KU_PK_8(__VA_ARGS__)
#define KU_PK_12(k, v, ...) ku_slot::k, KU_PK_10(__VA_ARGS__)
#define KU_PK_14(k, v, ...) ku_slot::k, KU_PK_12(__VA_ARGS__)
#define KU_PK_16(k, v, ...) ku_slot::k, KU_PK_14(__VA_ARGS__)
#define KU_PK_18(k, v, ...) ku_slot::k, KU_PK_16(__VA_ARGS__)
#define KU_PK_20(k, v, ...) ku_slot::k, KU_PK_18(__VA_ARGS__)
#define KU_PK_22(k, v, ...) ku_slot::k, KU_PK_20(__VA_ARGS__)
#define KU_PK_24(k, v, ...) ku_slot::k, KU_PK_22(__VA_ARGS__)
#define KU_PV_2(k, v) KU_SLOT(k, v)
#define KU_PV_4(k, v, ...) KU_SLOT(k, v), KU_PV_2(__VA_ARGS__)
#define KU_PV_6(k, v, ...) KU_SLOT(k, v), KU_PV_4(__VA_ARGS__)
#define KU_PV_8(k, v, ...) KU_SLOT(k, v), KU_PV_6(__VA_ARGS__)
#define KU_PV_10(k, v, ...) KU_SLOT(k, v), KU_PV_8(__VA_ARGS__)
#define KU_PV_12(k, v, ...) KU_SLOT(k, v), KU_PV_10(__VA_ARGS__)
#define KU_PV_14(k, v, ...) KU_SLOT(k, v), KU_PV_12(__VA_ARGS__)
#define KU_PV_16(k, v, ...) KU_SLOT(k, v), KU_PV_14(__VA_ARGS__)
#define KU_PV_18(k, v, ...) KU_SLOT(k, v), KU_PV_16(__VA_ARGS__)
#define KU_PV_20(k, v, ...) KU_SLOT(k, v), KU_PV_18(__VA_ARGS__)
#define KU_PV_22(k, v, ...) KU_SLOT(k, v), KU_PV_20(__VA_ARGS__)
#define KU_PV_24(k, v, ...) KU_SLOT(k, v), KU_PV_22(__VA_ARGS__)

#define KU_SLOT_INDICES_(...)                                                                    \
    ku_slot_position(ku_slot::make_new, {__VA_ARGS__}),                                          \
        ku_slot_position(ku_slot::print, {__VA_ARGS__}),                                         \
        ku_slot_position(ku_slot::call, {__VA_ARGS__}),                                          \
        ku_slot_position(ku_slot::unary_op, {__VA_ARGS__}),                                      \
        ku_slot_position(ku_slot::binary_op, {__VA_ARGS__}),                                     \
        ku_slot_position(ku_slot::attr, {__VA_ARGS__}),                                          \
        ku_slot_position(ku_slot::subscr, {__VA_ARGS__}),                                        \
        ku_slot_position(ku_slot::iter, {__VA_ARGS__}),                                          \
        ku_slot_position(ku_slot::buffer, {__VA_ARGS__}),                                        \
        ku_slot_position(ku_slot::protocol, {__VA_ARGS__}),                                      \
        ku_slot_position(ku_slot::parent, {__VA_ARGS__}),                                        \
        ku_slot_position(ku_slot::locals_dict, {__VA_ARGS__})

#define KU_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, type_flags, ...)                                  \
    const ku_obj_type_t sym = {                                                                    \
        {&ku_type_type}, (type_flags), (name_qstr),                                                \
        KU_SLOT_INDICES_(KU_PP_CAT(KU_PK_, KU_PP_NARGS(__VA_ARGS__))(__VA_ARGS__)),                \
        {KU_PP_CAT(KU_PV_, KU_PP_NARGS(__VA_ARGS__))(__VA_ARGS__)}}
// A type without any slot.
#define KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(sym, name_qstr, type_flags) \
    const ku_obj_type_t sym = {{&ku_type_type}, (type_flags), (name_qstr), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}}

// ---------------------------------------------------------------------------
// Well-known types and constant objects.

extern const ku_obj_type_t ku_type_type;
extern const ku_obj_type_t ku_type_object;
extern const ku_obj_type_t ku_type_NoneType;
extern const ku_obj_type_t ku_type_bool;
extern const ku_obj_type_t ku_type_int;
extern const ku_obj_type_t ku_type_float;
extern const ku_obj_type_t ku_type_str;
extern const ku_obj_type_t ku_type_bytes;
extern const ku_obj_type_t ku_type_tuple;
extern const ku_obj_type_t ku_type_list;
extern const ku_obj_type_t ku_type_dict;
extern const ku_obj_type_t ku_type_singleton;
extern const ku_obj_type_t ku_type_polymorph_iter;

struct ku_obj_singleton_t {
    ku_obj_base_t base;
    qstr name;
};
extern const ku_obj_singleton_t ku_const_ellipsis_obj;
extern const ku_obj_singleton_t ku_const_notimplemented_obj;
#define ku_const_ellipsis (KU_OBJ_FROM_PTR(&ku_const_ellipsis_obj))
#define ku_const_notimplemented (KU_OBJ_FROM_PTR(&ku_const_notimplemented_obj))

// A module: the names defined in it live in its globals dict.
struct ku_obj_module_t {
    ku_obj_base_t base;
    ku_obj_dict_t *globals;
};

// The generic subscript iterator fits in an iterator buffer.
struct ku_obj_generic_subscript_it_t {
    ku_obj_base_t base;
    ku_fun_1_t iternext;
    ku_obj_t obj;
    ku_int_t cur;
};
static_assert(sizeof(ku_obj_generic_subscript_it_t) <= sizeof(ku_obj_iter_buf_t));

// An instance of ku_type_polymorph_iter: the iternext stored in the object.
struct ku_obj_polymorph_iter_t {
    ku_obj_base_t base;
    ku_fun_1_t iternext;
};

// ---------------------------------------------------------------------------
// Generic operations.

const ku_obj_type_t *ku_obj_get_type(ku_const_obj_t o);
const char *ku_obj_get_type_str(ku_const_obj_t o);
qstr ku_obj_get_type_qstr(ku_const_obj_t o);
bool ku_obj_is_callable(ku_obj_t o);
const void *ku_proto_get(uint16_t name, ku_const_obj_t o);
const void *ku_proto_get_or_throw(uint16_t name, ku_const_obj_t o);

void *ku_obj_malloc_helper(size_t num_bytes, const ku_obj_type_t *type);
void *ku_obj_malloc_with_finaliser_helper(size_t num_bytes, const ku_obj_type_t *type);
template <typename T> inline T *ku_obj_malloc(const ku_obj_type_t *type) {
    return static_cast<T *>(ku_obj_malloc_helper(sizeof(T), type));
}
template <typename T> inline T *ku_obj_malloc_with_finaliser(const ku_obj_type_t *type) {
    return static_cast<T *>(ku_obj_malloc_with_finaliser_helper(sizeof(T), type));
}

ku_obj_t ku_obj_new_int(ku_int_t value);
ku_obj_t ku_obj_new_int_from_uint(ku_uint_t value);

bool ku_obj_get_int_maybe(ku_const_obj_t o, ku_int_t *value);
ku_int_t ku_obj_get_int(ku_const_obj_t o);
ku_int_t ku_obj_get_int_truncated(ku_const_obj_t o);
bool ku_obj_get_float_maybe(ku_obj_t o, ku_float_t *value);
ku_float_t ku_obj_get_float(ku_obj_t o);
bool ku_obj_get_complex_maybe(ku_obj_t o, ku_float_t *real, ku_float_t *imag);
void ku_obj_get_complex(ku_obj_t o, ku_float_t *real, ku_float_t *imag);
void ku_obj_get_array(ku_obj_t o, size_t *len, ku_obj_t **items);
void ku_obj_get_array_fixed_n(ku_obj_t o, size_t len, ku_obj_t **items);
size_t ku_get_index(const ku_obj_type_t *type, size_t len, ku_obj_t index, bool is_slice);
ku_obj_t ku_obj_id(ku_obj_t o);

ku_obj_t ku_obj_len_maybe(ku_obj_t o);
ku_obj_t ku_obj_len(ku_obj_t o);
ku_obj_t ku_obj_subscr(ku_obj_t base, ku_obj_t index, ku_obj_t value);
ku_obj_t ku_obj_generic_subscript_getiter(ku_obj_t o, ku_obj_iter_buf_t *iter_buf);
bool ku_get_buffer(ku_obj_t o, ku_buffer_info_t *bufinfo, ku_uint_t flags);
void ku_get_buffer_raise(ku_obj_t o, ku_buffer_info_t *bufinfo, ku_uint_t flags);

bool ku_obj_is_true(ku_obj_t o);
ku_obj_t ku_obj_equal_not_equal(ku_binary_op_t op, ku_obj_t o1, ku_obj_t o2);
bool ku_obj_equal(ku_obj_t o1, ku_obj_t o2);

void ku_obj_print_helper(const ku_print_t *print, ku_obj_t o, ku_print_kind_t kind);
void ku_obj_print(ku_obj_t o, ku_print_kind_t kind);
void ku_obj_print_exception(const ku_print_t *print, ku_obj_t exc);
void ku_obj_print_exception_with_limit(const ku_print_t *print, ku_obj_t exc, ku_int_t limit);

// The string comparison of Part-4 strings, used by equality; qstr words and
// objects of exactly ku_type_str are strings.
bool ku_obj_is_str(ku_const_obj_t o);
bool ku_obj_str_equal(ku_obj_t s1, ku_obj_t s2);
// True when [o] is a str or bytes object whose type uses the string binary_op
// (its hash is stored in the object).
bool ku_obj_is_str_or_bytes(ku_const_obj_t o);

// Tuples and lists hand out their item arrays in place.
void ku_obj_tuple_get(ku_obj_t o, size_t *len, ku_obj_t **items);
ku_obj_t ku_obj_tuple_getiter(ku_obj_t o, ku_obj_iter_buf_t *iter_buf);
void ku_obj_list_get(ku_obj_t o, size_t *len, ku_obj_t **items);

// bool, object
ku_obj_t ku_obj_bool_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                              const ku_obj_t *args);
