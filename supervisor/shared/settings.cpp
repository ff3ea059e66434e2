// settings.toml: a small subset of TOML, top-level `key = value` lines.
// Nothing is cached: each lookup opens "/settings.toml" on the internal
// drive's own FAT volume (not through the mount table, so it is that file
// whatever is mounted and wherever the current folder is), scans it one
// byte at a time from the start for its key, and closes it. The first
// matching line wins, and the scan stops at the first table header.
//
// A read error, the end of the file and a NUL byte all read as 0, so a
// damaged file ends the scan rather than failing it. Values go into the
// caller's vstr with the counting appends: a fixed buffer is never
// overrun, and its len tells afterwards whether the value fitted.
#include "supervisor/shared/settings.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "py/kuprint.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "supervisor/shared/filesystem.h"

static constexpr char SETTINGS_PATH[] = "/settings.toml";
// The fixed buffer of an integer or boolean lookup: 15 characters and the
// NUL, room for any 32-bit integer in any of its notations with a sign.
static constexpr size_t NUMBER_BUF_SIZE = 16;
// A growable value starts this big; most values are short.
static constexpr size_t OBJ_VSTR_START_SIZE = 32;

// ---------------------------------------------------------------------------
// Byte readers.

static uint8_t get_next_byte(FIL *fp) {
    uint8_t c = 0;
    UINT got = 0;
    if (f_read(fp, &c, 1, &got) != FR_OK || got != 1) {
        return 0;
    }
    return c;
}

// White space inside a line; a line feed ends the line and is never blank.
static bool is_blank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The first byte that is a line feed, 0 or not blank.
static uint8_t consume_whitespace(FIL *fp) {
    uint8_t c;
    do {
        c = get_next_byte(fp);
    } while (c != '\n' && c != 0 && is_blank(c));
    return c;
}

// Reads up to and including the next line feed, or to the end.
static void next_line(FIL *fp) {
    uint8_t c;
    do {
        c = get_next_byte(fp);
    } while (c != '\n' && c != 0);
}

// ---------------------------------------------------------------------------
// Values.

// An unquoted value from its first byte [c] to the end of the line or a
// comment, without trailing spaces, tabs and carriage returns.
static settings_err_t read_bare_value(FIL *fp, uint8_t c, vstr_t *vstr) {
    if (c == '\n' || c == 0) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    size_t trailing = 0;
    while (c != '\n' && c != 0 && c != '#') {
        trailing = (c == ' ' || c == '\t' || c == '\r') ? trailing + 1 : 0;
        vstr_add_byte_nonstd(vstr, c);
        c = get_next_byte(fp);
    }
    vstr->len -= trailing;
    return SETTINGS_OK;
}

static int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The next [digits] bytes, whatever they are, as one hexadecimal code
// point appended in UTF-8.
static settings_err_t read_unicode_escape(FIL *fp, int digits, vstr_t *vstr) {
    uint32_t code = 0;
    bool all_hex = true;
    for (int i = 0; i < digits; i++) {
        int d = hex_digit(get_next_byte(fp));
        all_hex = all_hex && d >= 0;
        code = (code << 4) | static_cast<uint32_t>(d & 0xF);
    }
    if (!all_hex) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    if (code >= 0x110000) {
        return SETTINGS_ERR_UNICODE;
    }
    vstr_add_char_nonstd(vstr, code);
    return SETTINGS_OK;
}

// The byte that a backslash and [c] stand for (the escape letters); any
// other byte stands for itself.
static uint8_t escaped_byte(uint8_t c) {
    switch (c) {
    case 'b':
        return 0x08;
    case 'f':
        return 0x0C;
    case 'n':
        return 0x0A;
    case 'r':
        return 0x0D;
    case 't':
        return 0x09;
    case 'v':
        return 0x0B;
    default:
        return c;
    }
}

// A quoted value, after its opening quote. It may not span lines, and only
// blanks and a comment may follow its closing quote.
static settings_err_t read_quoted_value(FIL *fp, vstr_t *vstr) {
    for (;;) {
        uint8_t c = get_next_byte(fp);
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            c = consume_whitespace(fp);
            if (c == '#') {
                next_line(fp);
                return SETTINGS_OK;
            }
            return c == '\n' || c == 0 ? SETTINGS_OK : SETTINGS_ERR_BAD_VALUE;
        }
        if (c != '\\') {
            vstr_add_byte_nonstd(vstr, c);
            continue;
        }
        c = get_next_byte(fp);
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == 'u' || c == 'U') {
            settings_err_t result = read_unicode_escape(fp, c == 'u' ? 4 : 8, vstr);
            if (result != SETTINGS_OK) {
                return result;
            }
            continue;
        }
        vstr_add_byte_nonstd(vstr, escaped_byte(c));
    }
}

// ---------------------------------------------------------------------------
// The scan.

// Reads lines until one holds [key] and "="; the read position is then
// just after the "=". SETTINGS_OK or SETTINGS_ERR_NOT_FOUND.
static settings_err_t find_key(FIL *fp, const char *key) {
    while (!f_eof(fp) && fp->err == 0) {
        uint8_t c = consume_whitespace(fp);
        // Only keys before the first table header are top-level ones.
        if (c == '[' || c == 0) {
            break;
        }
        const char *k = key;
        while (*k != '\0' && c == static_cast<uint8_t>(*k)) {
            c = get_next_byte(fp);
            k++;
        }
        if (*k == '\0') {
            if (is_blank(c)) {
                c = consume_whitespace(fp);
            }
            if (c == '=') {
                return SETTINGS_OK;
            }
        }
        // Comment lines, empty lines, other keys and longer keys.
        if (c != '\n') {
            next_line(fp);
        }
    }
    return SETTINGS_ERR_NOT_FOUND;
}

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    *quoted = false;
    fs_user_mount_t *fs = filesystem_corvy();
    if (fs == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    // Plain data: a raise from a growing vstr below leaves nothing to undo
    // (a file open for reading holds no resource of the volume).
    FIL fp;
    if (f_open(&fs->fatfs, &fp, SETTINGS_PATH, FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t result = find_key(&fp, key);
    if (result == SETTINGS_OK) {
        uint8_t c = consume_whitespace(&fp);
        *quoted = c == '"';
        result = *quoted ? read_quoted_value(&fp, vstr) : read_bare_value(&fp, c, vstr);
    }
    f_close(&fp);
    return result;
}

settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t size, bool *quoted) {
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, size, buf);
    settings_err_t result = settings_get_vstr(key, &vstr, quoted);
    if (result != SETTINGS_OK) {
        return result;
    }
    vstr_add_byte_nonstd(&vstr, 0);
    return vstr.len > size ? SETTINGS_ERR_LENGTH : SETTINGS_OK;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

// ---------------------------------------------------------------------------
// Typed lookups.

// [text] as a signed integer with the base of its prefix ("0x" hex, "0"
// octal, else decimal), saturated to 32 bits; only blanks may follow it.
static bool parse_int(const char *text, int32_t *value) {
    const char *p = text;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        p++;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(static_cast<uint8_t>(p[2])) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    // The magnitude stops growing once past every 32-bit value.
    constexpr int64_t limit = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    const char *digits = p;
    for (int d; (d = hex_digit(static_cast<uint8_t>(*p))) >= 0 && d < base; p++) {
        magnitude = magnitude * base + d;
        if (magnitude > limit) {
            magnitude = limit;
        }
    }
    if (p == digits) {
        return false;
    }
    while (*p != '\0' && is_blank(static_cast<uint8_t>(*p))) {
        p++;
    }
    if (*p != '\0') {
        return false;
    }
    if (negative) {
        *value = static_cast<int32_t>(-magnitude);
    } else {
        *value = magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
    }
    return true;
}

// An unquoted value short enough for a number's buffer, NUL-terminated.
static settings_err_t get_bare_word(const char *key, char buf[NUMBER_BUF_SIZE]) {
    bool quoted;
    settings_err_t result = settings_get_buf_terminated(key, buf, NUMBER_BUF_SIZE, &quoted);
    if (result == SETTINGS_OK && quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return result;
}

static settings_err_t get_int(const char *key, int32_t *value) {
    char buf[NUMBER_BUF_SIZE];
    settings_err_t result = get_bare_word(key, buf);
    if (result != SETTINGS_OK) {
        return result;
    }
    return parse_int(buf, value) ? SETTINGS_OK : SETTINGS_ERR_BAD_VALUE;
}

static settings_err_t get_bool(const char *key, bool *value) {
    char buf[NUMBER_BUF_SIZE];
    settings_err_t result = get_bare_word(key, buf);
    if (result != SETTINGS_OK) {
        return result;
    }
    if (std::strcmp(buf, "true") == 0) {
        *value = true;
    } else if (std::strcmp(buf, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// A missing file or key is not worth a message: the default applies.
static void print_error(const char *key, settings_err_t result) {
    if (result == SETTINGS_OK || result == SETTINGS_ERR_OPEN || result == SETTINGS_ERR_NOT_FOUND) {
        return;
    }
    ku_cprintf(&ku_plat_print, KU_ERROR_TEXT("An error occurred while retrieving '%s':\n"), key);
    if (result == SETTINGS_ERR_UNICODE) {
        ku_cprintf(&ku_plat_print, KU_ERROR_TEXT("Invalid unicode escape"));
    } else if (result == SETTINGS_ERR_BAD_VALUE) {
        ku_cprintf(&ku_plat_print, KU_ERROR_TEXT("Invalid format"));
    } else {
        ku_cprintf(&ku_plat_print, KU_ERROR_TEXT("Internal error"));
    }
    ku_print_str(&ku_plat_print, "\n");
}

settings_err_t settings_get_str(const char *key, char *buf, size_t size) {
    bool quoted;
    settings_err_t result = settings_get_buf_terminated(key, buf, size, &quoted);
    if (result == SETTINGS_OK && !quoted) {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    print_error(key, result);
    return result;
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    int32_t parsed;
    settings_err_t result = get_int(key, &parsed);
    if (result == SETTINGS_OK) {
        *value = parsed;
    }
    print_error(key, result);
    return result;
}

settings_err_t settings_get_obj(const char *key, ku_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, OBJ_VSTR_START_SIZE);
    bool quoted;
    settings_err_t result = settings_get_vstr(key, &vstr, &quoted);
    if (result != SETTINGS_OK) {
        vstr_clear(&vstr);
        return result;
    }
    if (quoted) {
        // Every str holds well-formed UTF-8; other bytes are no text value.
        if (!ku_utf8_check(reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len)) {
            vstr_clear(&vstr);
            return SETTINGS_ERR_BAD_VALUE;
        }
        *value = ku_obj_new_str_from_vstr(&vstr);
        return SETTINGS_OK;
    }
    vstr_clear(&vstr);
    // Each kind is a lookup of its own, reading the file again.
    bool flag;
    if (get_bool(key, &flag) == SETTINGS_OK) {
        *value = ku_obj_new_bool(flag);
        return SETTINGS_OK;
    }
    int32_t number;
    if (get_int(key, &number) == SETTINGS_OK) {
        *value = ku_obj_new_int(number);
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}
