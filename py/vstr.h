// vstr_t: a growable byte buffer, not necessarily NUL-terminated, used to
// build strings, to collect printed output and as the lexer's token buffer.
#pragma once

#include "py/kuprint.h"

struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf; // caller-owned storage, never reallocated or freed
};

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, ku_print_t *print);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
void vstr_clear(vstr_t *vstr);
inline void vstr_reset(vstr_t *vstr) {
    vstr->len = 0;
}
inline char *vstr_str(vstr_t *vstr) {
    return vstr->buf;
}
inline size_t vstr_len(vstr_t *vstr) {
    return vstr->len;
}
char *vstr_null_terminated_str(vstr_t *vstr);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_extend(vstr_t *vstr, size_t size);
// Makes the buffer hold at least [alloc] bytes, growing it as appends do.
void vstr_reserve(vstr_t *vstr, size_t alloc);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
void vstr_add_char(vstr_t *vstr, unichar chr);
// Appends that never raise on a fixed buffer: what does not fit is only
// counted (len goes on rising past alloc, nothing is written). A character
// is written whole with at least one byte to spare, or not at all. On a
// growable buffer they are vstr_add_byte and vstr_add_char.
void vstr_add_byte_nonstd(vstr_t *vstr, uint8_t v);
void vstr_add_char_nonstd(vstr_t *vstr, unichar chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
