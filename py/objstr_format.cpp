// The two formatting languages of str and bytes: `format % args` and
// str.format. Both expand into one growing text buffer that becomes the
// result (of the template's type) only when the whole template succeeded;
// on an error the buffer is simply left to the collector. Widths and
// precisions of text count code points, so a field holding non-ASCII text
// lines up with one holding ASCII.
#include <climits>
#include <cstring>

#include "py/kuprint.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// The print callback behind ku_obj_str_format_helper's own ku_print_t: `data` must be the vstr
// being filled, so fields written through the printer land right after the literal text added
// directly.
static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

// Parses decimal digits at [s]; returns the position after them. A number
// past INT_MAX reads as INT_MAX: as a width or precision no buffer can hold
// it, as an index no argument list is that long.
static const char *parse_digits(const char *s, const char *top, int *value) {
    // With no digits at `s` the position comes back unchanged and *value becomes 0, overwriting
    // the caller's default: this is how a bare '.' turns a precision of -1 into 0.
    constexpr int max = 0x7FFFFFFF;
    int v = 0;
    while (s < top && *s >= '0' && *s <= '9') {
        int d = *s - '0';
        // The test runs before the multiplication, so `v` never overflows. With v = 214748364, a
        // digit 7 still fits and gives 2147483647; a digit 8 lowers the limit to 214748363 and
        // saturates. Once at the maximum, further digits keep it there but are still consumed.
        v = v > (max - d) / 10 ? max : v * 10 + d;
        ++s;
    }
    *value = v;
    return s;
}

// Writes [len] bytes of text padded to [width]. For a str target the text
// is cut to [prec] code points and the width counts code points.
static void print_text_field(const ku_print_t *print, bool is_str, const char *s, size_t len, int prec,
                             unsigned flags, char fill, int width) {
    const auto *u = reinterpret_cast<const uint8_t *>(s);
    // A negative precision means none was given. The cut comes before the width is worked out,
    // because the padding must be measured on the text that is really written. Cutting a str by
    // code points also keeps a multi-byte character whole, which matters since the finished buffer
    // is not checked for UTF-8.
    if (prec >= 0) {
        len = is_str ? utf8_bytes_of_chars(u, len, static_cast<size_t>(prec))
                     : (len < static_cast<size_t>(prec) ? len : static_cast<size_t>(prec));
    }
    if (is_str && width > 0) {
        // Bytes beyond the code points widen the field, saturating at the
        // largest width a spec can give.
        size_t extra = len - utf8_charlen(u, len);
        // A two-byte character such as U+00E9 in a field of width 5 has extra = 1, so the width
        // passed on is 6: two bytes and four fill characters, five code points in all. The
        // comparison is arranged as a subtraction from INT_MAX so that the sum cannot overflow.
        width = extra > static_cast<size_t>(INT_MAX - width) ? INT_MAX
                                                             : width + static_cast<int>(extra);
    }
    ku_print_strn(print, s, len, flags, fill, width);
}

// Writes the character with code [c] (one byte for a bytes target).
static void print_char_field(const ku_print_t *print, bool is_str, ku_int_t c, unsigned flags, char fill,
                             int width) {
    // The range is checked on the full ku_int_t before any narrowing cast. The message shows the
    // exclusive bound, so 300 for a bytes target is reported as not in range(0x100).
    if (c < 0 || c > (is_str ? 0x10FFFF : 0xFF)) {
        ku_raise_msg_varg(&ku_type_OverflowError, KU_ERROR_TEXT("%%c arg not in range(0x%x)"),
                          is_str ? 0x110000u : 0x100u);
    }
    // Four bytes hold the longest UTF-8 sequence, which the largest code accepted above, 0x10FFFF,
    // needs.
    uint8_t buf[4];
    size_t n = 1;
    if (is_str) {
        n = utf8_encode(static_cast<unichar>(c), buf);
    } else {
        buf[0] = static_cast<uint8_t>(c);
    }
    print_text_field(print, is_str, reinterpret_cast<const char *>(buf), n, -1, flags, fill, width);
}

// The two bool constants count as integers here, so True is accepted by %c and by the integer
// codes of str.format.
static bool is_integer(ku_obj_t o) {
    return ku_obj_is_small_int(o) || o == ku_const_false || o == ku_const_true ||
           ku_obj_is_type(o, &ku_type_int);
}

// ---------------------------------------------------------------------------
// printf-style formatting.

// The value of a decimal conversion: a float is truncated first (the hex
// and octal conversions take integers only).
static ku_obj_t arg_as_int(ku_obj_t arg) {
    // Only floats are converted; other values go on unchanged, and it is left to the integer
    // printer to deal with them.
    if (ku_obj_is_float(arg)) {
        return ku_obj_new_int_from_float(ku_obj_float_get(arg));
    }
    return arg;
}

[[noreturn]] static void raise_incomplete_format() {
    ku_raise_ValueError(KU_ERROR_TEXT("incomplete format"));
}

[[noreturn]] static void raise_needs_more_arguments() {
    ku_raise_TypeError(KU_ERROR_TEXT("format string needs more arguments"));
}

// Makes one pass over the template. For a conversion it reads, in this order, the key, flags,
// width, precision and value, then switches on the letter. `arg_i` counts the positional values
// used so far, including those taken by '*'. `dict` is read as a ku_obj_dict_t without a type
// check, so the caller must pass a real dict or KU_OBJ_VOID.
ku_obj_t ku_obj_str_modulo_format(ku_obj_t pattern, size_t n_args, const ku_obj_t *args, ku_obj_t dict) {
    bool is_str = ku_obj_is_str(pattern);
    size_t fmt_len;
    const char *fmt = ku_obj_str_get_data(pattern, &fmt_len);
    const char *top = fmt + fmt_len;

    vstr_t vstr;
    ku_print_t print;
    vstr_init_print(&vstr, fmt_len + 16, &print);
    size_t arg_i = 0;
    // The loop's increment steps past the last character handled, so the branches below must leave
    // `str` on that character and not after it.
    for (const char *str = fmt; str < top; str++) {
        if (*str != '%') {
            const char *run = str;
            // Literal text is copied as one run. In "ab%d" the scan stops on 'b', two bytes are
            // added, and the loop's increment then lands on '%'.
            while (str + 1 < top && str[1] != '%') {
                ++str;
            }
            vstr_add_strn(&vstr, run, static_cast<size_t>(str + 1 - run));
            continue;
        }
        if (++str >= top) {
            raise_incomplete_format();
        }
        if (*str == '%') {
            vstr_add_byte(&vstr, '%');
            continue;
        }

        // KU_OBJ_VOID marks that no value has been chosen yet. A %(key) fills it from the mapping;
        // otherwise the next positional value is taken once width and precision are known.
        ku_obj_t arg = KU_OBJ_VOID;
        if (*str == '(') {
            if (dict == KU_OBJ_VOID) {
                ku_raise_TypeError(KU_ERROR_TEXT("format needs a dict"));
            }
            const char *key = ++str;
            while (str < top && *str != ')') {
                ++str;
            }
            if (str >= top) {
                ku_raise_ValueError(KU_ERROR_TEXT("incomplete format key"));
            }
            size_t key_len = static_cast<size_t>(str - key);
            // A bytes template looks its keys up as bytes.
            ku_obj_t key_obj = is_str ? ku_obj_new_str_via_qstr(key, key_len)
                                      : ku_obj_new_bytes(reinterpret_cast<const uint8_t *>(key), key_len);
            // A plain lookup that yields null for a missing key, which becomes a KeyError carrying
            // the key object, a str or bytes to match the template.
            ku_map_elem_t *elem =
                ku_map_lookup(&ku_obj_to_ptr<ku_obj_dict_t>(dict)->map, key_obj, KU_MAP_LOOKUP);
            if (elem == nullptr) {
                ku_raise_type_arg(&ku_type_KeyError, key_obj);
            }
            arg = elem->value;
            ++str;
        }

        unsigned flags = 0;
        char fill = ' ';
        bool alt = false;
        // Flags may come in any order and repeat. A leading '0' is consumed here, so in "%05d" the
        // width parser sees just the 5.
        for (; str < top; str++) {
            if (*str == '-') {
                flags |= PRINT_FLAG_LEFT;
            } else if (*str == '+') {
                flags |= PRINT_FLAG_SIGN;
            } else if (*str == ' ') {
                flags |= PRINT_FLAG_SPACE_SIGN;
            } else if (*str == '#') {
                alt = true;
            } else if (*str == '0') {
                flags |= PRINT_FLAG_ZERO_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        // Settled after the loop so that "%-05d" and "%0-5d" give the same result whichever flag
        // came first.
        if (flags & PRINT_FLAG_LEFT) {
            // Left justification pads after the text: zeros there would
            // change the value.
            flags &= ~PRINT_FLAG_ZERO_AFTER_SIGN;
            fill = ' ';
        }

        int width = 0;
        if (str < top) {
            // A '*' takes its number from the positional values before the converted value itself
            // is taken: "%*.*f" with (8, 2, 3.14159) uses 8 as width, 2 as precision and then
            // 3.14159 as the value.
            if (*str == '*') {
                if (arg_i >= n_args) {
                    raise_needs_more_arguments();
                }
                width = static_cast<int>(ku_obj_get_int(args[arg_i++]));
                if (width < 0) {
                    // A negative field width from an argument left-justifies.
                    width = -width;
                    // The '-' handling above has already run, so zero filling has to be switched
                    // off again here: "%0*d" with -5 and 42 gives "42" followed by three spaces.
                    flags = (flags | PRINT_FLAG_LEFT) & ~PRINT_FLAG_ZERO_AFTER_SIGN;
                    fill = ' ';
                }
                ++str;
            } else {
                str = parse_digits(str, top, &width);
            }
        }
        // -1 means no precision and is passed on as such. A '.' with no digits after it gives 0.
        int prec = -1;
        if (str < top && *str == '.') {
            if (++str < top) {
                if (*str == '*') {
                    if (arg_i >= n_args) {
                        raise_needs_more_arguments();
                    }
                    prec = static_cast<int>(ku_obj_get_int(args[arg_i++]));
                    // A negative precision from an argument counts as 0; left negative, it would
                    // read as "none given" in print_text_field.
                    prec = prec < 0 ? 0 : prec;
                    ++str;
                } else {
                    str = parse_digits(str, top, &prec);
                }
            }
        }
        // The template ended after flags, width or precision, so there is no conversion letter to
        // read. This must come before the switch, which dereferences `str`.
        if (str >= top) {
            raise_incomplete_format();
        }

        // Taken only now, after any '*' arguments, to keep the left-to-right order. A value found
        // by key does not advance `arg_i`.
        if (arg == KU_OBJ_VOID) {
            if (arg_i >= n_args) {
                raise_needs_more_arguments();
            }
            arg = args[arg_i++];
        }

        switch (*str) {
            case 'c': {
                size_t len;
                // The breaks inside these branches leave the switch. A str of two characters
                // enters the first branch, fails the length test and falls out to the TypeError
                // below, as does a value of an unsuitable type. The length is counted in code
                // points, so one multi-byte character is accepted.
                if (is_str && ku_obj_is_str(arg)) {
                    const char *s = ku_obj_str_get_data(arg, &len);
                    if (utf8_charlen(reinterpret_cast<const uint8_t *>(s), len) == 1) {
                        print_text_field(&print, true, s, len, -1, flags, ' ', width);
                        break;
                    }
                } else if (!is_str && ku_obj_is_type(arg, &ku_type_bytes) && ku_obj_str_get_len(arg) == 1) {
                    const char *s = ku_obj_str_get_data(arg, &len);
                    print_text_field(&print, false, s, len, -1, flags, ' ', width);
                    break;
                } else if (is_integer(arg)) {
                    print_char_field(&print, is_str, ku_obj_get_int(arg), flags, ' ', width);
                    break;
                }
                ku_raise_TypeError_varg(KU_ERROR_TEXT("%%c needs int or char"));
            }
            case 'd':
            case 'i':
            case 'u':
                // The three letters are synonyms, and all accept a float, which is truncated
                // first: "%d" with 3.9 prints 3.
                ku_print_ku_int(&print, arg_as_int(arg), 10, 'a', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // The letter is handed on as it stands, so the float printer receives its case
                // too.
                ku_print_float(&print, ku_obj_get_float(arg), *str, flags, fill, width, prec);
                break;
            case 'o':
                if (alt) {
                    flags |= PRINT_FLAG_PREFIX | PRINT_FLAG_OCTAL_LETTER;
                }
                ku_print_ku_int(&print, arg, 8, 'a', flags, fill, width, prec);
                break;
            case 'x':
            case 'X':
                if (alt) {
                    flags |= PRINT_FLAG_PREFIX;
                }
                ku_print_ku_int(&print, arg, 16, *str == 'x' ? 'a' : 'A', flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                // Text is never zero-filled.
                flags &= ~PRINT_FLAG_ZERO_AFTER_SIGN;
                // With a bytes template, %s inserts a bytes value raw. Other values, and %r of
                // bytes, go through the printed form below.
                if (!is_str && *str == 's' && ku_obj_is_type(arg, &ku_type_bytes)) {
                    size_t len;
                    const char *s = ku_obj_str_get_data(arg, &len);
                    print_text_field(&print, false, s, len, prec, flags, ' ', width);
                    break;
                }
                vstr_t arg_vstr;
                ku_print_t arg_print;
                // The value is rendered into a scratch buffer first, because cutting and padding
                // need the finished text: "%5.2s" with "abc" renders three characters, cuts to
                // "ab" and pads with three spaces.
                vstr_init_print(&arg_vstr, 16, &arg_print);
                ku_obj_print_helper(&arg_print, arg, *str == 'r' ? PRINT_REPR : PRINT_STR);
                print_text_field(&print, is_str, arg_vstr.buf, arg_vstr.len, prec, flags, ' ', width);
                vstr_clear(&arg_vstr);
                break;
            }
            default:
                // The index is the byte offset of the letter from the start of the template, so
                // "%y" reports index 1.
                ku_raise_ValueError_varg(
                    KU_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), *str,
                    static_cast<unsigned>(static_cast<uint8_t>(*str)), static_cast<int>(str - fmt));
        }
    }

    // Leftover positional values are an error, as in "%d" with (1, 2), where arg_i ends at 1 and
    // n_args is 2. With a mapping the check is skipped.
    if (dict == KU_OBJ_VOID && arg_i != n_args) {
        ku_raise_TypeError(KU_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return ku_obj_new_str_type_from_vstr(is_str ? &ku_type_str : &ku_type_bytes, &vstr);
}

// ---------------------------------------------------------------------------
// str.format.

[[noreturn]] static void raise_unmatched(char c) {
    ku_raise_ValueError_varg(KU_ERROR_TEXT("unmatched '%c' in format"), c);
}

[[noreturn]] static void raise_unknown_code(char type, ku_obj_t arg) {
    ku_raise_ValueError_varg(KU_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             ku_obj_get_type_qstr(arg));
}

[[noreturn]] static void raise_tuple_index() {
    ku_raise_IndexError_varg(KU_ERROR_TEXT("%q index out of range"), static_cast<qstr>(KU_QSTR_tuple));
}

// A parsed format spec: [[fill]align][sign][#][0][width][grouping][.precision][type].
struct format_spec_t {
    // In these character fields '\0' means "not given". It is kept apart from a real choice
    // because the defaults depend on the value: numbers go to the right and text to the left.
    char fill = '\0';
    char align = '\0';
    char sign = '\0';
    char type = '\0';
    char grouping = '\0';
    bool alt = false;
    bool zero = false; // a '0' before the width: numbers align '=' by default
    int width = 0;
    int prec = -1;
};

static bool is_align(char c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Reads the parts in their fixed order, each of them optional, into a spec that must arrive with
// its defaults. Whether the parts suit the value is decided later by format_field.
static void parse_format_spec(const char *s, const char *top, format_spec_t *spec) {
    // The second character is tested first, so an alignment sign can itself be the fill: "<^10"
    // means fill '<', centred, width 10. Tested the other way round, '<' would be taken as the
    // alignment.
    if (s + 1 < top && is_align(s[1])) {
        spec->fill = s[0];
        spec->align = s[1];
        s += 2;
    } else if (s < top && is_align(s[0])) {
        spec->align = *s++;
    }
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        spec->sign = *s++;
    }
    if (s < top && *s == '#') {
        spec->alt = true;
        ++s;
    }
    if (s < top && *s == '0') {
        // An explicit fill wins over the '0': "*<05" keeps '*' as its fill, while "05" fills with
        // zeros.
        if (spec->fill == '\0') {
            spec->fill = '0';
        }
        spec->zero = true;
        ++s;
    }
    s = parse_digits(s, top, &spec->width);
    if (s < top && (*s == ',' || *s == '_')) {
        spec->grouping = *s++;
    }
    if (s < top && *s == '.') {
        s = parse_digits(s + 1, top, &spec->prec);
    }
    // This accepts the letters of all value kinds together; a letter that does not fit the
    // argument, such as 's' for an integer, is refused by format_field.
    if (s < top && std::strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
        spec->type = *s++;
    }
    if (s < top) {
        ku_raise_ValueError(KU_ERROR_TEXT("invalid format specifier"));
    }
}

// The alignment flags of a number field.
static unsigned number_align_flags(const format_spec_t &spec) {
    // A '0' alone puts the zeros after the sign, but an explicit alignment overrides that: -42
    // gives "-0042" with "05d" and "00-42" with ">05d".
    char align = spec.align != '\0' ? spec.align : (spec.zero ? '=' : '>');
    switch (align) {
        case '<':
            return PRINT_FLAG_LEFT;
        case '=':
            return PRINT_FLAG_ZERO_AFTER_SIGN;
        case '^':
            return PRINT_FLAG_CENTER;
        default:
            // Right alignment has no flag of its own; it is what the printers do when none of the
            // others is set.
            return 0;
    }
}

static void format_float_field(const ku_print_t *print, ku_obj_t arg, const format_spec_t &spec,
                               unsigned flags) {
    // Integers arrive here too, when a float letter such as 'f' or '%' is applied to them, and are
    // converted to float.
    ku_float_t f = ku_obj_get_float(arg);
    char type = spec.type;
    switch (type) {
        case '\0':
            // No type reads like the plain text of the number: keep a point.
            type = 'g';
            flags |= PRINT_FLAG_FORCE_POINT;
            break;
        case 'n':
            type = 'g';
            break;
        case '%':
            // The scaling happens before printing, and the flag asks the printer for the percent
            // sign: 0.25 with ".0%" gives "25%".
            type = 'f';
            f *= 100;
            flags |= PRINT_FLAG_PERCENT;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            break;
        default:
            // Letters meant for integers or text, such as 'd', 'x' or 's', end here when the value
            // is a float.
            raise_unknown_code(type, arg);
    }
    ku_print_float(print, f, type, flags | number_align_flags(spec), spec.fill == '\0' ? ' ' : spec.fill,
                   spec.width, spec.prec);
}

// Chooses the rules by the value, integers first, then floats, then text. `flags` collects the
// options of number fields; the text branch at the end builds its own alignment flags.
static void format_field(const ku_print_t *print, bool is_str, ku_obj_t arg, const format_spec_t &spec) {
    char fill = spec.fill == '\0' ? ' ' : spec.fill;
    unsigned flags = 0;
    if (spec.sign == '+') {
        flags |= PRINT_FLAG_SIGN;
    } else if (spec.sign == ' ') {
        flags |= PRINT_FLAG_SPACE_SIGN;
    }
    if (spec.alt) {
        flags |= PRINT_FLAG_PREFIX;
    }
    // The separator character itself travels in the flag word, in the bits from PRINT_FLAG_SEP_POS
    // up. With no grouping it is '\0' and those bits stay clear.
    flags |= static_cast<unsigned>(static_cast<uint8_t>(spec.grouping)) << PRINT_FLAG_SEP_POS;

    if (is_integer(arg)) {
        unsigned base = 10;
        int base_char = 'a';
        switch (spec.type) {
            case '\0':
            case 'd':
            case 'n':
                break;
            case 'b':
                base = 2;
                break;
            case 'o':
                base = 8;
                flags |= PRINT_FLAG_OCTAL_LETTER;
                break;
            case 'x':
                base = 16;
                break;
            case 'X':
                base = 16;
                base_char = 'A';
                break;
            case 'c':
                if (spec.sign != '\0') {
                    ku_raise_ValueError(KU_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
                }
                // The character field gets alignment, fill and width only; the flags gathered
                // above are for digits and are not passed.
                print_char_field(print, is_str, ku_obj_get_int(arg), number_align_flags(spec), fill,
                                 spec.width);
                return;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case '%':
                format_float_field(print, arg, spec, flags);
                return;
            default:
                raise_unknown_code(spec.type, arg);
        }
        ku_print_ku_int(print, arg, base, base_char, flags | number_align_flags(spec), fill, spec.width, 0);
        return;
    }
    if (ku_obj_is_float(arg)) {
        format_float_field(print, arg, spec, flags);
        return;
    }

    // Anything else formats as text.
    if (spec.align == '=') {
        // Only an explicit '=' is refused. A '0' before the width just sets the fill, so "ab" with
        // "05" gives "ab000".
        ku_raise_ValueError(KU_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (spec.type != '\0' && spec.type != 's') {
        raise_unknown_code(spec.type, arg);
    }
    if (spec.sign != '\0') {
        ku_raise_ValueError(KU_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (!ku_obj_is_str(arg)) {
        // The text part of an instance of a str subclass.
        ku_obj_t native = ku_obj_is_obj(arg) && (ku_obj_get_type(arg)->flags & KU_TYPEF_USER_CLASS)
                              ? ku_obj_cast_to_native_base(arg, &ku_type_str)
                              : KU_OBJ_VOID;
        // A value with no str inside it cannot take a spec: a list works with "{}", which prints
        // it directly, and with "{!s:10}", which turns it into a str first, but "{:10}" raises
        // TypeError.
        if (native == KU_OBJ_VOID) {
            ku_obj_str_raise_bad_implicit_conversion(arg);
        }
        arg = native;
    }
    size_t len;
    const char *s = ku_obj_str_get_data(arg, &len);
    // Text goes to the left unless told otherwise, the opposite of the default in
    // number_align_flags.
    unsigned align_flags = spec.align == '>' ? 0 : spec.align == '^' ? PRINT_FLAG_CENTER : PRINT_FLAG_LEFT;
    print_text_field(print, is_str, s, len, spec.prec, align_flags, fill, spec.width);
}

// The argument named by the field [name] .. [name_top].
static ku_obj_t field_argument(const char *name, const char *name_top, int *arg_i, size_t n_args,
                               const ku_obj_t *args, ku_map_t *kwargs) {
    // *arg_i doubles as the numbering mode: 0 is undecided, a positive count means automatic
    // numbering has begun, and -1 means a number was given. An empty name uses and advances the
    // count; after -1 it is refused.
    if (name == name_top) {
        if (*arg_i < 0) {
            ku_raise_ValueError(
                KU_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        if (static_cast<size_t>(*arg_i) >= n_args) {
            raise_tuple_index();
        }
        return args[(*arg_i)++];
    }
    if (*name >= '0' && *name <= '9') {
        // Only a positive count blocks an explicit number, so "{0}{1}" is fine while "{}{0}"
        // raises ValueError.
        if (*arg_i > 0) {
            ku_raise_ValueError(
                KU_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        int index;
        const char *p = parse_digits(name, name_top, &index);
        // Characters left after the digits, as in "0.x" or "0[1]", ask for an attribute or item of
        // the argument and are refused.
        if (p < name_top) {
            ku_raise_NotImplementedError(KU_ERROR_TEXT("attributes not supported"));
        }
        if (static_cast<size_t>(index) >= n_args) {
            raise_tuple_index();
        }
        *arg_i = -1;
        return args[index];
    }
    // Keyword fields leave *arg_i alone, so they mix with either way of numbering.
    const char *p = name;
    while (p < name_top && *p != '.' && *p != '[') {
        ++p;
    }
    if (p < name_top) {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("attributes not supported"));
    }
    ku_obj_t key = ku_obj_new_str_via_qstr(name, static_cast<size_t>(name_top - name));
    // A null `kwargs` is treated like a mapping without the key, giving KeyError.
    ku_map_elem_t *elem = kwargs != nullptr ? ku_map_lookup(kwargs, key, KU_MAP_LOOKUP) : nullptr;
    if (elem == nullptr) {
        ku_raise_type_arg(&ku_type_KeyError, key);
    }
    return elem->value;
}

// Expands literal text and fields in one pass, calling itself for a spec that contains fields. The
// recursion passes the same `arg_i`, so the numbering runs on through nested fields.
void ku_obj_str_format_helper(vstr_t *out, const char *str, const char *top, int *arg_i, size_t n_args,
                              const ku_obj_t *args, ku_map_t *kwargs) {
    ku_print_t print = {out, vstr_print_strn};
    for (; str < top; str++) {
        if (*str == '}') {
            // Outside a field a '}' must be doubled. A single one, or one at the very end, is an
            // error.
            if (++str < top && *str == '}') {
                vstr_add_byte(out, '}');
                continue;
            }
            raise_unmatched('}');
        }
        if (*str != '{') {
            vstr_add_byte(out, static_cast<uint8_t>(*str));
            continue;
        }
        if (++str < top && *str == '{') {
            vstr_add_byte(out, '{');
            continue;
        }

        const char *name = str;
        // The name is only delimited here, not checked. If the template ends first, the scans that
        // follow do nothing and the unmatched '{' is raised below.
        while (str < top && *str != '}' && *str != '!' && *str != ':') {
            ++str;
        }
        const char *name_top = str;
        char conversion = '\0';
        if (str < top && *str == '!') {
            ++str;
            if (str < top && (*str == 'r' || *str == 's')) {
                conversion = *str++;
            } else {
                ku_raise_ValueError(KU_ERROR_TEXT("bad conversion specifier"));
            }
            if (str < top && *str != ':' && *str != '}') {
                ku_raise_ValueError(KU_ERROR_TEXT("expected ':' after format specifier"));
            }
        }
        const char *spec = nullptr;
        const char *spec_top = nullptr;
        if (str < top && *str == ':') {
            spec = ++str;
            // `nest` starts at 1 for the field's own brace. In "{:{}}" the inner pair takes it to
            // 2 and back to 1, and the last brace brings it to 0, ending the spec there.
            for (int nest = 1; str < top; str++) {
                if (*str == '{') {
                    ++nest;
                } else if (*str == '}' && --nest == 0) {
                    break;
                }
            }
            spec_top = str;
        }
        if (str >= top) {
            raise_unmatched('{');
        }
        // str is at the closing brace; the loop steps past it.

        ku_obj_t arg = field_argument(name, name_top, arg_i, n_args, args, kwargs);
        vstr_t spec_vstr;
        // A null buffer records that no expanded spec exists; the clean-up at the end of the loop
        // tests it.
        spec_vstr.buf = nullptr;
        if (spec != nullptr && std::memchr(spec, '{', static_cast<size_t>(spec_top - spec)) != nullptr) {
            // Nested fields first: the format spec is a template of its own.
            ku_cstack_check();
            vstr_init(&spec_vstr, 16);
            // The outer value has already been taken, so "{:{}}" with (7, 5) formats argument 0,
            // which is 7, in a width read from argument 1, which is 5.
            ku_obj_str_format_helper(&spec_vstr, spec, spec_top, arg_i, n_args, args, kwargs);
            spec = spec_vstr.buf;
            spec_top = spec_vstr.buf + spec_vstr.len;
        }
        // Without a ':' both pointers are null and compare equal. A nested spec that expands to
        // nothing also ends here.
        if (spec == spec_top) {
            // No spec, or an empty one: the value's plain text.
            ku_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        } else {
            // The conversion makes the value a str before the spec is applied, so text rules hold
            // from here on: "{!r:>5}" with "a" gives two spaces and then 'a' in quotes. The new
            // object takes over or frees the scratch buffer, so it needs no clearing.
            if (conversion != '\0') {
                vstr_t arg_vstr;
                ku_print_t arg_print;
                vstr_init_print(&arg_vstr, 16, &arg_print);
                ku_obj_print_helper(&arg_print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
                arg = ku_obj_new_str_type_from_vstr(&ku_type_str, &arg_vstr);
            }
            format_spec_t parsed;
            parse_format_spec(spec, spec_top, &parsed);
            format_field(&print, true, arg, parsed);
        }
        // `spec` may point into this buffer, so it can be released only after the spec has been
        // parsed.
        if (spec_vstr.buf != nullptr) {
            vstr_clear(&spec_vstr);
        }
    }
}

ku_obj_t ku_obj_str_format(size_t n_args, const ku_obj_t *args, ku_map_t *kwargs) {
    size_t len;
    const char *fmt = ku_obj_str_get_data(args[0], &len);
    bool is_str = ku_obj_is_str(args[0]);
    int arg_i = 0;
    vstr_t vstr;
    vstr_init(&vstr, len + 16);
    // args[0] is the template, so the fields see the list shifted by one: {0} is args[1]. There
    // must be at least that one argument, or n_args - 1 would wrap round. Unlike `%`, positional
    // values that no field used are not an error.
    ku_obj_str_format_helper(&vstr, fmt, fmt + len, &arg_i, n_args - 1, args + 1, kwargs);
    return ku_obj_new_str_type_from_vstr(is_str ? &ku_type_str : &ku_type_bytes, &vstr);
}
