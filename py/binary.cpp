// Item transfer for the binary containers and struct. Every item goes
// through one 64-bit integer or a float: integers are assembled from their
// bytes in the layout's order and sign-extended for lowercase codes, so one
// routine serves every size and byte order.
#include "py/binary.h"

#include <bit>
#include <cstring>

#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/smallint.h"

// Never returns, which is why the default case of ku_binary_get_size can leave size unassigned
// without a later use of it.
[[noreturn]] static void raise_bad_typecode() {
    ku_raise_ValueError(KU_ERROR_TEXT("bad typecode"));
}

// Both codes are checked here, and the item routines below call this before they touch any bytes,
// so a bad code raises with the buffer unchanged.
size_t ku_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size;
    switch (val_type) {
        // The bytearray code is accepted only with native layout; with '<' or '>' it raises.
        case KU_BYTEARRAY_TYPECODE:
            if (struct_type != '@') {
                raise_bad_typecode();
            }
            size = 1;
            break;
        case 'b': case 'B': case 'x': size = 1; break;
        case 'h': case 'H': case 'e': size = 2; break;
        case 'i': case 'I': case 'l': case 'L': case 'f': size = 4; break;
        case 'q': case 'Q': case 'd': size = 8; break;
        default: raise_bad_typecode();
    }
    if (struct_type != '@' && struct_type != '<' && struct_type != '>') {
        raise_bad_typecode();
    }
    // Native items align to their own size, so 'q' gives 8; packed layouts give 1, which makes
    // align_offset a no-op.
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

// Only the letter case counts, so float codes also answer true; get_item and set_item deal with
// those before asking. KU_BYTEARRAY_TYPECODE is 1, outside the range, hence unsigned.
static bool code_is_signed(char val_type) {
    return val_type >= 'a' && val_type <= 'z';
}

// Takes bytes from most to least significant. Little-endian 34 12 is read from index 1 down,
// giving 0x12, then 0x1234. The size must not exceed 8, or the leading bytes are shifted out.
static uint64_t read_uint(bool big_endian, size_t size, const uint8_t *p) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = (v << 8) | p[big_endian ? i : size - 1 - i];
    }
    return v;
}

// Emits the lowest byte first, placing it last for big-endian. Bits of v above the item size are
// dropped, so range checks must come before this call.
static void write_uint(bool big_endian, size_t size, uint8_t *p, uint64_t v) {
    for (size_t i = 0; i < size; ++i) {
        p[big_endian ? size - 1 - i : i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Rebiases the exponent by 112 (127 - 15) and widens the fraction by 13 bits: 0x3C00 has exponent
// 15, which becomes 127, giving 1.0. The conversion is exact for finite values.
float ku_binary_half_to_float(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F;
    uint32_t frac = h & 0x3FF;
    uint32_t bits;
    if (exp == 31) {
        bits = sign | 0x7F800000 | (frac << 13);
    } else if (exp == 0) {
        if (frac == 0) {
            bits = sign;
        } else {
            // A subnormal half: normalise into the single format.
            int e = 113;
            // Shifts until the implicit leading one reaches bit 10, lowering the exponent each
            // time. For h = 1 that takes ten shifts, so e ends at 103 and the result is 2^-24. A
            // zero fraction would loop forever, hence the separate case above.
            while (!(frac & 0x400)) {
                frac <<= 1;
                --e;
            }
            bits = sign | (static_cast<uint32_t>(e) << 23) | ((frac & 0x3FF) << 13);
        }
    } else {
        bits = sign | ((exp + 112) << 23) | (frac << 13);
    }
    return std::bit_cast<float>(bits);
}

uint16_t ku_binary_float_to_half(float f) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    uint32_t sign = (bits >> 16) & 0x8000;
    uint32_t e = (bits >> 23) & 0xFF;
    uint32_t frac = bits & 0x7FFFFF;
    if (e == 255) {
        return static_cast<uint16_t>(sign | 0x7C00 | (frac >> 13));
    }
    // Single exponents 113 to 142 map to half exponents 1 to 30. 65520.0 has e = 142 and rounds up
    // from 0x7BFF to 0x7C00, infinity.
    if (e >= 113 && e - 112 <= 30) {
        // Rounding half up on the first dropped bit; a carry out of the
        // fraction steps the exponent, up to infinity.
        uint32_t h = ((e - 112) << 10) + (frac >> 13) + ((frac >> 12) & 1);
        return static_cast<uint16_t>(sign | (h > 0x7C00 ? 0x7C00 : h));
    }
    if (e > 142) {
        return static_cast<uint16_t>(sign | 0x7C00);
    }
    // Half exponent 0 is subnormal, so singles of exponent 112 (2^-15) and
    // below take this path.
    if (e >= 101) {
        // The implicit one is made explicit because subnormals store it. 2^-15 has e = 112 and
        // shift 14, giving 0x200. At e = 102 only the rounding bit survives, so 2^-25 becomes 1. A
        // carry to 0x400 is correctly the smallest normal half.
        uint32_t m = frac | 0x800000;
        unsigned shift = 113 - e + 13;
        uint32_t h = (m >> shift) + ((m >> (shift - 1)) & 1);
        return static_cast<uint16_t>(sign | h);
    }
    // Too small even to round up to the least subnormal; the sign is kept, giving a signed zero.
    return static_cast<uint16_t>(sign);
}

// The integer object of a 64-bit item: small when it fits.
static ku_obj_t int_of(uint64_t v, bool is_signed) {
    // The split matters for 8-byte items: all bits set is -1 for 'q' but 2^64 - 1 for 'Q'.
    if (is_signed) {
        return ku_obj_new_int_from_ll(static_cast<long long>(v));
    }
    return ku_obj_new_int_from_ull(v);
}

static ku_obj_t get_item(char struct_type, char val_type, const uint8_t *p) {
    bool big = struct_type == '>';
    size_t size = ku_binary_get_size(struct_type, val_type, nullptr);
    uint64_t v = read_uint(big, size, p);
    switch (val_type) {
        case 'f':
            return ku_obj_new_float(std::bit_cast<float>(static_cast<uint32_t>(v)));
        case 'd':
            // The value is narrowed to single precision, so a 'd' item can lose digits when read.
            return ku_obj_new_float(static_cast<float>(std::bit_cast<double>(v)));
        case 'e':
            return ku_obj_new_float(ku_binary_half_to_float(static_cast<uint16_t>(v)));
        default:
            break;
    }
    bool is_signed = code_is_signed(val_type);
    // Copies the sign bit upwards: a 'b' byte 0xFE becomes 0xFFFFFFFFFFFFFFFE, which is -2.
    // Eight-byte items are already full width, and shifting by 64 would be undefined.
    if (is_signed && size < 8 && (v >> (8 * size - 1)) & 1) {
        v |= ~uint64_t{0} << (8 * size);
    }
    return int_of(v, is_signed);
}

static void set_item(char struct_type, char val_type, uint8_t *p, ku_obj_t val) {
    bool big = struct_type == '>';
    size_t size = ku_binary_get_size(struct_type, val_type, nullptr);
    switch (val_type) {
        case 'f':
            write_uint(big, 4, p, std::bit_cast<uint32_t>(static_cast<float>(ku_obj_get_float(val))));
            return;
        case 'd':
            write_uint(big, 8, p, std::bit_cast<uint64_t>(static_cast<double>(ku_obj_get_float(val))));
            return;
        case 'e':
            write_uint(big, 2, p, ku_binary_float_to_half(static_cast<float>(ku_obj_get_float(val))));
            return;
        default:
            break;
    }
    bool is_signed = code_is_signed(val_type);
    // Integer objects of this type are written straight from the object, since their value need
    // not fit the ku_int_t used below.
    if (ku_obj_is_type(val, &ku_type_int)) {
        ku_obj_int_buffer_overflow_check(val, size, is_signed);
        ku_obj_int_to_bytes_impl(val, big, size, p);
        return;
    }
    // Small integers, and bools through the integer conversion.
    ku_int_t v = ku_obj_get_int(val);
    // Must precede write_uint, which would silently keep just the low bytes.
    ku_small_int_buffer_overflow_check(v, size, is_signed);
    // Sign-extending the value fills 8-byte items' high half as required.
    write_uint(big, size, p, static_cast<uint64_t>(static_cast<int64_t>(v)));
}

// The index is scaled by the item size and not checked against any length, so the caller must keep
// it within the storage.
ku_obj_t ku_binary_get_val_array(char typecode, const void *p, size_t index) {
    size_t size = ku_binary_get_size('@', typecode, nullptr);
    return get_item('@', typecode, static_cast<const uint8_t *>(p) + index * size);
}

void ku_binary_set_val_array(char typecode, void *p, size_t index, ku_obj_t val) {
    size_t size = ku_binary_get_size('@', typecode, nullptr);
    set_item('@', typecode, static_cast<uint8_t *>(p) + index * size, val);
}

// Rounds up to a multiple of align, which must be a power of two for the mask to work: offset 5
// with align 4 gives 8, and 8 stays 8.
static size_t align_offset(size_t off, size_t align) {
    return (off + align - 1) & ~(align - 1);
}

ku_obj_t ku_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr) {
    size_t align;
    size_t size = ku_binary_get_size(struct_type, val_type, &align);
    // Alignment applies to the offset from p_base, not to the address, so the buffer itself may
    // start anywhere; items are read bytewise. *ptr must not lie before p_base.
    const uint8_t *p = p_base + align_offset(static_cast<size_t>(*ptr - p_base), align);
    *ptr = p + size;
    return get_item(struct_type, val_type, p);
}

void ku_binary_set_val(char struct_type, char val_type, ku_obj_t val, const uint8_t *p_base, uint8_t **ptr) {
    size_t align;
    size_t size = ku_binary_get_size(struct_type, val_type, &align);
    // The const_cast only rebuilds a pointer into the buffer that *ptr already addresses as
    // writable. Padding bytes skipped by the alignment are left as they were.
    uint8_t *p = const_cast<uint8_t *>(p_base) + align_offset(static_cast<size_t>(*ptr - p_base), align);
    *ptr = p + size;
    // *ptr has already moved past the item when the value is converted and stored.
    set_item(struct_type, val_type, p, val);
}
