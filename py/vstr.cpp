// vstr_t: a growable byte buffer. Invariant: len <= alloc and buf holds
// alloc bytes, of which the first len are the contents (no terminator
// unless vstr_null_terminated_str asked for one). The one exception is a
// fixed buffer filled by the _nonstd appends: they never raise, and count
// what does not fit, so len may pass alloc and then tells how much was
// wanted. A heap buffer grows with
// room to spare, so a run of small appends costs few reallocations; a fixed
// buffer belongs to the caller and never grows.
#include "py/vstr.h"

#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"

// Buffers this long (1 KiB) grow geometrically.
constexpr size_t VSTR_GROW_BY_QUARTER_FROM = 1024;

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    // Bytes only: the collector need not scan them.
    vstr->buf = static_cast<char *>(m_malloc_without_collect(alloc));
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // len + 1 must not wrap round to a tiny buffer.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

void vstr_init_print(vstr_t *vstr, size_t alloc, ku_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new<vstr_t>(1);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_del(vstr->buf);
        }
        m_del(vstr);
    }
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_del(vstr->buf);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

// A fixed buffer that is full stays full.
[[noreturn]] static void vstr_fixed_overflow() {
    ku_raise_type(&ku_type_RuntimeError);
}

// Makes room for [size] more bytes after len.
static void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    // An over-counted fixed buffer (len past alloc) has no room at all.
    if (vstr->len <= vstr->alloc && size <= vstr->alloc - vstr->len) {
        return;
    }
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    size_t need = vstr->len + size;
    if (need < size || need > SIZE_MAX - 16) {
        m_malloc_fail(size);
    }
    // At least 8 and at most 15 bytes of slack beyond what is needed; a
    // long buffer grows by a quarter at least, since one that cannot grow
    // where it lies is copied whole each time.
    size_t new_alloc = ((need + 16) & ~static_cast<size_t>(7)) + 8;
    if (vstr->alloc >= VSTR_GROW_BY_QUARTER_FROM && new_alloc - vstr->alloc < vstr->alloc / 4 &&
        vstr->alloc / 4 < SIZE_MAX - 16 - vstr->alloc) {
        new_alloc = vstr->alloc + vstr->alloc / 4;
    }
    vstr->buf = m_renew(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
}

void vstr_reserve(vstr_t *vstr, size_t alloc) {
    if (alloc > vstr->alloc) {
        vstr_ensure_extra(vstr, alloc - vstr->len);
    }
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(size);
    }
    size_t old_alloc = vstr->alloc;
    vstr->buf = m_renew(vstr->buf, old_alloc + size);
    vstr->alloc = old_alloc + size;
    return vstr->buf + old_alloc;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    // A full buffer grows by exactly the terminator.
    if (vstr->len >= vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

void vstr_add_byte(vstr_t *vstr, uint8_t v) {
    *vstr_add_len(vstr, 1) = static_cast<char>(v);
}

// The UTF-8 bytes of [c] (at most 0x10FFFF) in [out]; their count.
static size_t utf8_encode(unichar c, uint8_t out[4]) {
    if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 4;
}

void vstr_add_char(vstr_t *vstr, unichar c) {
    KU_ASSERT(c <= 0x10FFFF);
    uint8_t bytes[4];
    size_t n = utf8_encode(c, bytes);
    std::memcpy(vstr_add_len(vstr, n), bytes, n);
}

void vstr_add_byte_nonstd(vstr_t *vstr, uint8_t v) {
    if (!vstr->fixed_buf) {
        vstr_add_byte(vstr, v);
        return;
    }
    if (vstr->len < vstr->alloc) {
        vstr->buf[vstr->len] = static_cast<char>(v);
    }
    vstr->len++;
}

void vstr_add_char_nonstd(vstr_t *vstr, unichar c) {
    if (!vstr->fixed_buf) {
        vstr_add_char(vstr, c);
        return;
    }
    KU_ASSERT(c <= 0x10FFFF);
    uint8_t bytes[4];
    size_t n = utf8_encode(c, bytes);
    // Written only whole, and only with a byte to spare; either way its
    // bytes are counted, so len passes alloc once anything is left out.
    if (vstr->len < vstr->alloc && n < vstr->alloc - vstr->len) {
        std::memcpy(vstr->buf + vstr->len, bytes, n);
    }
    vstr->len += n;
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, std::strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    // The source may be a slice of this very buffer, which growing can move:
    // keep its offset and find it again afterwards.
    bool inside = vstr->buf != nullptr && str >= vstr->buf && str < vstr->buf + vstr->alloc;
    size_t offset = inside ? static_cast<size_t>(str - vstr->buf) : 0;
    char *dest = vstr_add_len(vstr, len);
    if (inside) {
        str = vstr->buf + offset;
    }
    std::memmove(dest, str, len);
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, 1);
    std::memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = static_cast<char>(b);
    ++vstr->len;
}

// One byte, like vstr_ins_byte: the line editor inserts the bytes of a
// character as they arrive.
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) {
    vstr_ins_byte(vstr, char_pos, static_cast<uint8_t>(chr));
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut < vstr->len ? vstr->len - bytes_to_cut : 0;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    std::memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut,
                 vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}
