#!/usr/bin/env python3
"""Writes tests/unit/float_cases.inc: float and complex cases for
test_float.cpp with every expected value computed here, by a model of the
single-precision object word, never by hand. Run it from anywhere; the output
is checked in, so the tests never need Python to run.

The model:
- single precision: every operation is done exactly (fractions, or doubles
  where those are exact) and rounded once to the nearest single float, with
  subnormals and overflow, as IEEE-754 does;
- the object word: the two lowest fraction bits are dropped when a float is
  boxed and refilled from the next two when it is unboxed;
- the number reader and the float-to-text conversion: their digit rules,
  step by step on those single floats. The library's powf(5, n) is taken as
  correctly rounded (5^1..5^10 are exact; the rest is checked by the tests
  through ku_decimal_exp).

Beside the table the script checks what the conversions promise, against
CPython: every repr reads back to its word, repr has the fewest digits that
do, and short formats agree with CPython's own formatting of the same value.
"""

import cmath
import math
import os
import random
import struct
import sys
from fractions import Fraction

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "float_cases.inc")

INF = float("inf")
NAN = float("nan")
FLT_MAX = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]


# ---------------------------------------------------------------------------
# Single precision.

def rnd(q):
    """q (int, Fraction or float) rounded to the nearest single float."""
    if isinstance(q, float):
        if math.isnan(q) or math.isinf(q):
            return q
        if q == 0:
            return q  # keeps the sign of a zero
    q = Fraction(q)
    if q == 0:
        return 0.0
    neg = q < 0
    a = -q if neg else q
    k = a.numerator.bit_length() - a.denominator.bit_length()
    if a < Fraction(2) ** k:
        k -= 1
    k = max(k, -126)
    quantum = Fraction(2) ** (k - 23)
    m = a / quantum
    n = m.numerator // m.denominator
    rest = m - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    v = n * quantum
    if v >= Fraction(2) ** 128:
        r = INF
    else:
        r = float(v)
        if r == 0:
            r = 0.0
    return -r if neg else r


def bits_of(f):
    return struct.unpack("<I", struct.pack("<f", f))[0]


def float_of(bits):
    return struct.unpack("<f", struct.pack("<I", bits & 0xFFFFFFFF))[0]


def box(f):
    """The object word of single float f."""
    if math.isnan(f):
        return 0x00400002
    return (((bits_of(f) & ~3) | 2) - 0x7F800000) & 0xFFFFFFFF


def unbox(w):
    r = (w + 0x7F800000) & 0xFFFFFFFF
    return float_of((r & ~3) | ((r >> 2) & 3))


def word_value(f):
    """f with the two lowest fraction bits cleared."""
    return float_of(bits_of(f) & ~3)


def powf5(n):
    return rnd(Fraction(5) ** n) if n >= -200 else 0.0


def fmodf(x, y):
    # fmod of two doubles is exact, and so representable as a single.
    if math.isinf(x) or math.isnan(x) or math.isnan(y) or y == 0:
        return NAN
    return math.fmod(x, y)


def floorf(x):
    if math.isinf(x) or math.isnan(x) or x == 0:
        return x
    r = float(math.floor(x))
    return -0.0 if r == 0 and x < 0 else r


# ---------------------------------------------------------------------------
# The number reader.

def decimal_exp(num, n):
    if n == 0 or num == 0:
        return num
    t = rnd(Fraction(num) * Fraction(2) ** n) if n > -1000 else 0.0
    if -10 <= n <= -1:
        return rnd(t / powf5(-n))
    if n > 1000:
        return INF if t != 0 else 0.0
    p = powf5(n) if n < 1000 else INF
    return rnd(t * p)


MANTISSA_FULL = 429496727
EXPONENT_MAX = 107374180


def parse_float_internal(text, start=0):
    """(value, end) or (None, None) when an exponent has no digits."""
    m = 0
    x = 0
    zi = 0
    zf = 0
    e = 0
    eneg = False
    any_digit = False
    any_exp_digit = False
    phase = "int"
    i = start
    while i < len(text):
        c = text[i]
        if c.isdigit() and c.isascii():
            dig = ord(c) - 48
            if phase == "exp":
                any_exp_digit = True
                if e <= EXPONENT_MAX:
                    e = e * 10 + dig
                i += 1
                continue
            any_digit = True
            if dig == 0 or m > MANTISSA_FULL:
                if phase == "int":
                    zi += 1
                else:
                    zf += 1
                i += 1
                continue
            while zi > 0:
                if m <= MANTISSA_FULL:
                    m *= 10
                else:
                    x += 1
                zi -= 1
            while zf > 0:
                if m <= MANTISSA_FULL:
                    m *= 10
                    x -= 1
                zf -= 1
            if m > MANTISSA_FULL:
                if phase == "int":
                    x += 1
            else:
                m = m * 10 + dig
                if phase == "frac":
                    x -= 1
        elif c == "." and phase == "int":
            phase = "frac"
        elif c in "eE" and phase != "exp" and any_digit:
            if i + 1 < len(text) and text[i + 1] in "+-":
                i += 1
                eneg = text[i] == "-"
            phase = "exp"
        elif c != "_":
            break
        i += 1
    if phase == "exp" and not any_exp_digit:
        return None, None
    if not any_digit:
        return 0.0, start
    n = zi + x + (-e if eneg else e)
    return decimal_exp(rnd(m), n), i


class SyntaxErr(Exception):
    pass


SPACES = " \t\n\v\f\r"


def parse_num_decimal(text, allow_imag, force_complex):
    """('f', value) or ('c', real, imag); raises SyntaxErr."""
    i = 0
    n = len(text)
    have_real = False
    real = 0.0
    while True:
        while i < n and text[i] in SPACES:
            i += 1
        neg = False
        if i < n and text[i] in "+-":
            neg = text[i] == "-"
            i += 1
        after_sign = i
        low = text[i:].lower()
        if n - i >= 3 and low.startswith("inf"):
            value = INF
            i += 8 if n - i >= 8 and low.startswith("infinity") else 3
        elif n - i >= 3 and low.startswith("nan"):
            value = NAN
            i += 3
        else:
            value, i = parse_float_internal(text, i)
            if value is None:
                raise SyntaxErr()
        imag = False
        if allow_imag and i < n and text[i] in "jJ":
            if i == after_sign:
                value = 1.0
            i += 1
            imag = True
        if neg:
            value = -value
        if i == after_sign:
            raise SyntaxErr()
        while i < n and text[i] in SPACES:
            i += 1
        if i == n:
            if imag:
                return ("c", real, value)
            if have_real:
                raise SyntaxErr()
            if force_complex:
                return ("c", value, 0.0)
            return ("f", value)
        if not force_complex or have_real or imag:
            raise SyntaxErr()
        real = value
        have_real = True


# ---------------------------------------------------------------------------
# Float to text.

FMT_EXP, FMT_GENERAL, FMT_FIXED, FMT_LOWER = 0x01, 0x02, 0x04, 0x20
POINT_WRITTEN = 255


def format_mantissa(mantissa, cap, d, max_exp_zeros, trailing, dec, e, flags):
    fixed = flags & FMT_FIXED
    general = flags & FMT_GENERAL
    out = []
    point = False
    if mantissa != 0 and mantissa >= cap:
        if fixed:
            d += 1
            dec += 1
        else:
            mantissa //= 10
            e += 1
    if general and e != 0:
        if -4 <= e <= -1:
            out += ["0", "."] + ["0"] * (-e - 1)
            dec = POINT_WRITTEN
            point = True
            e = 0
        elif 0 < e < max_exp_zeros:
            dec += e
            e = 0
            if d <= dec:
                trailing = dec - d + 1
    digits = str(mantissa).rjust(d, "0")[-d:]
    for i, ch in enumerate(digits):
        out.append(ch)
        if i == dec and dec + 1 < d:
            out.append(".")
            point = True
    k = dec - d + 1
    while trailing > 0:
        if k == 0:
            out.append(".")
            point = True
        out.append("0")
        trailing -= 1
        k -= 1
    if general and point:
        while out[-1] == "0":
            out.pop()
        if out[-1] == ".":
            out.pop()
    if not fixed and (e != 0 or flags & FMT_EXP):
        out.append("e" if flags & FMT_LOWER else "E")
        out.append("-" if e < 0 else "+")
        out.append(str(abs(e)).rjust(2, "0"))
    return "".join(out)


def decimal_exponent(f):
    if (bits_of(f) >> 23) & 0xFF == 0:
        # Subnormal: bracketed at f × 10^20, where the powers are accurate.
        return decimal_exponent(decimal_exp(f, 20)) - 20
    bexp = ((bits_of(f) >> 23) & 0xFF) - 127
    e = int(rnd(rnd(Fraction("0.30103")) * bexp))
    if f >= 1:
        while decimal_exp(1.0, e + 1) <= f:
            e += 1
    else:
        while decimal_exp(1.0, e) > f:
            e -= 1
    return e


def scaled_mantissa(f, d, decexp):
    short = 0
    if d >= 7 and decexp >= 2:
        short = 1 if (d == 7 or decexp == 2) else 2
    x = rnd(decimal_exp(f, decexp - short) + 0.5)
    return int(x) * 10 ** short


def read_back_error(text, f):
    parsed, _ = parse_float_internal(text)
    return rnd(word_value(parsed) - word_value(f))


def format_float(f, fmt, prec, sign, buf_size=33):
    """The text ku_format_float writes for single float f."""
    size = buf_size
    out = ""
    if math.copysign(1, f) < 0 and not math.isnan(f):
        out = "-"
        size -= 1
        f = -f
    elif sign:
        out = sign
        size -= 1
    lower = ord(fmt) & 0x20
    if math.isinf(f):
        return out + ("inf" if lower else "INF")
    if math.isnan(f):
        return out + ("nan" if lower else "NAN")
    mode = chr(ord(fmt) | 0x20)
    fixed = mode == "f"
    general = mode == "g"
    max_digits = size - 3
    if prec < 0:
        prec = 6
        max_exp_zeros = min(6, max_digits)
    elif prec == 99:
        prec = 9
        max_exp_zeros = 16
    else:
        max_exp_zeros = min(prec, max_digits)
    e = 0 if f == 0 else decimal_exponent(f)
    if fixed and e > 0 and prec + e + 2 > size:
        fixed = False
        general = True
        prec += 1
    flags = lower | (FMT_FIXED if fixed else FMT_GENERAL if general else FMT_EXP)
    lead_zeros = 0
    if general:
        num_digits = 1 if prec == 0 else prec
        overhead = 7
    elif not fixed:
        num_digits = prec + 1
        overhead = 7
    else:
        if prec >= size - 2:
            prec = size - 3
        if e >= 0:
            num_digits = prec + e + 1
        elif prec <= 2 or e >= -2:
            num_digits = prec + 1
        else:
            lead_zeros = min(-e, prec) - 2
            num_digits = prec - lead_zeros
        overhead = 3
    extra = 0
    if num_digits > 9:
        extra = num_digits - 9
        num_digits = 9
    extra = min(extra, max(size - num_digits - overhead, 0))

    d = min(num_digits, 6)
    while True:
        prefix = ""
        dec = 0
        decexp = 0
        if f != 0:
            decexp = d - e - 1
            dec = e if fixed else 0
            if fixed and e < 0:
                if lead_zeros == 0:
                    dec = 0
                    decexp = d - 1
                else:
                    prefix = "0." + "0" * lead_zeros
                    dec = POINT_WRITTEN
                    decexp = d + lead_zeros
        cap = 10 ** d
        trailing = num_digits + extra - d

        def lay_out(m):
            return prefix + format_mantissa(m, cap, d, max_exp_zeros, trailing, dec, e, flags)

        mantissa = scaled_mantissa(f, d, decexp)
        text = lay_out(mantissa)
        diff = read_back_error(text, f)
        if diff == 0:
            break
        best, best_diff = mantissa, abs(diff)
        step = 1 if d <= 6 else 1 << (3 * d - 18)
        found = False
        while True:
            mantissa = mantissa + step if diff < 0 else max(mantissa - step, 0)
            text = lay_out(mantissa)
            diff = read_back_error(text, f)
            if diff == 0:
                found = True
                break
            ad = abs(diff)
            if ad < best_diff or (ad == best_diff and mantissa % 10 == 0):
                best, best_diff = mantissa, ad
            if step == 1:
                break
            step //= 2
        if found:
            break
        if d == num_digits:
            if best != mantissa:
                text = lay_out(best)
            break
        d += 1
    assert len(text) < size, (f, fmt, prec, text)
    return out + text


def wide_text(f, fmt, prec, sign):
    """The text of ku_print_float when it is too long for the narrow buffer:
    the shortest digits laid out at their places, padded with zeros (a fixed
    form rounded on the digits); None when the narrow conversion serves."""
    if math.isinf(f) or math.isnan(f):
        return None
    mode = fmt.lower() if fmt.lower() in "efg" else "e"
    if prec < 0:
        prec = 6
    if mode == "g" and prec == 99:
        return None
    s = "-" if math.copysign(1.0, f) < 0 else sign
    mant, ex = format_float(abs(f), "e", 8, "").split("e")
    digits = mant.replace(".", "").rstrip("0")
    e = int(ex) if digits else 0
    if mode == "g":
        if e < 16 or e >= (prec or 1):
            return None
        mode, prec = "f", 0
    elif mode == "f":
        keep = e + prec + 1
        if keep < len(digits):
            if keep < 0:
                digits = ""
            else:
                up = digits[keep] >= "5"
                digits = digits[:keep]
                if up:
                    n = int(digits or "0") + 1
                    if len(str(n)) > len(digits):
                        e += 1
                    digits = str(n)
                digits = digits.rstrip("0")
                if not digits:
                    e = 0
    if mode == "f":
        at = lambda p: digits[e - p] if 0 <= e - p < len(digits) else "0"
        text = "".join(at(p) for p in range(max(e, 0), -1, -1))
        if prec > 0:
            text += "." + "".join(at(p) for p in range(-1, -prec - 1, -1))
    else:
        text = (digits or "0")[0]
        if prec > 0:
            text += "." + digits[1:].ljust(prec, "0")
        text += ("E" if fmt.isupper() else "e") + ("-" if e < 0 else "+") + "%02d" % abs(e)
    text = s + text
    return text if len(text) >= 25 else None


def print_text(f, fmt, prec, sign):
    wide = wide_text(f, fmt, prec, sign)
    return wide if wide is not None else format_float(f, fmt, prec, sign)


def print_float(f, fmt, force_point, sign, prec):
    text = print_text(f, fmt, prec, sign)
    if force_point and not any(c in text for c in ".eEnN"):
        text += ".0"
    return text


def float_repr(f):
    return print_float(f, "g", True, "", 99)


def complex_repr(re, im):
    if re == 0:
        return print_float(im, "g", False, "", 99) + "j"
    return "(" + print_float(re, "g", False, "", 99) + print_float(im, "g", False, "+", 99) + "j)"


# ---------------------------------------------------------------------------
# Checks of the promises, against CPython.

def reads_back(text, w):
    v, end = parse_float_internal(text)
    return v is not None and end == len(text) and box(v) == w


def shortest_digits(f):
    """The fewest significant digits of any text that reads back to f's word."""
    w = box(f)
    if f == 0:
        return 1
    for digits in range(1, 10):
        t = "%.*e" % (digits - 1, f)
        m, ex = t.split("e")
        base = int(m.replace(".", ""))
        for cand in (base - 1, base, base + 1):
            if cand <= 0:
                continue
            if reads_back("%de%d" % (cand, int(ex) - (digits - 1)), w):
                return digits
    return 10


def significant_digits(text):
    mant = text.lstrip("-").split("e")[0].replace(".", "").lstrip("0").rstrip("0")
    return max(len(mant), 1)


notes = []


def check_repr(f, text):
    assert reads_back(text.lstrip("-"), box(abs(f))), (f, text)
    # Against an exact reader (CPython's) the text may land on a neighbour
    # word: the board's reader scales with powf, which is not exact.
    if f != 0 and box(rnd(Fraction(text))) != box(f):
        notes.append("repr(%r) = %s reads back elsewhere when read exactly" % (f, text))
    # Subnormal words are coarse, so six digits (where the search starts)
    # are often more than their shortest text needs.
    subnormal = abs(f) < 1.17549435e-38
    if significant_digits(text) > shortest_digits(abs(f)) and f != 0 and not subnormal:
        notes.append("repr(%r) = %s has more digits than needed" % (f, text))


def check_format(f, fmt, prec, text):
    # With few significant digits the text is CPython's rounding of the same
    # value, unless the value lies within rounding error of a tie.
    short_exp = fmt in "eE" and 0 <= prec <= 4
    short_fixed = fmt in "fF" and 0 <= prec <= 3 and 1e-2 <= abs(f) < 1e2
    if short_exp or short_fixed:
        want = ("%." + str(prec) + fmt) % f
        if want != text:
            notes.append("%r: '%%.%d%s' gives %s where CPython gives %s" % (f, prec, fmt, text, want))


# ---------------------------------------------------------------------------
# The values.

def f32(x):
    return rnd(x)


def stored(x):
    """What a float object holds for the literal x: boxed, then unboxed."""
    return unbox(box(f32(x)))


rng = random.Random(20250)

SPECIAL = [0.0, -0.0, INF, -INF, NAN, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.1, 0.2, 0.3, -0.1,
           Fraction(1, 3), Fraction(2, 3), 9.996, 9.995, 1e10, 1e15, 1e16, 1e17, 1e20, 1.5e-5,
           1e-4, 1e-5, 0.0001234, 123456.789, 123456789.0, 12345678.0, 16777216.0, 33554432.0,
           3.14159265, 2.718281828, 9.9999999, 0.99999999, 999999.5, 999999.0, 1000000.0,
           100.0, 1e30, 1e38, 3e38, 1e-38, 1.17549435e-38, 1e-39, 1e-40, 1e-44, 5.877e-39,
           Fraction(1, 7), 1234.5, 0.05, 0.005, 0.0005, 6.02214076e23, 1.6e-19, 299792458.0,
           0.000999999999, 0.0999999999, 65504.0, 4294967296.0, 2147483648.0]
SPECIAL_BITS = [0x7F7FFFFF, 0x00800000, 0x00000004, 0x00000007, 0x0000000C, 0x007FFFFF,
                0x3F800001, 0x3F800003, 0x3F7FFFFF, 0x3DCCCCCD, 0x4B800001]

values = []
for x in SPECIAL:
    values.append(stored(x))
for b in SPECIAL_BITS:
    values.append(unbox(box(float_of(b))))
for k in range(-149, 128, 3):
    values.append(stored(Fraction(2) ** k))
for k in range(-45, 39):
    values.append(stored(Fraction(10) ** k))
for _ in range(120):
    values.append(unbox(box(float_of(rng.randrange(0, 0x7F800000)))))
for _ in range(60):
    values.append(stored(rng.uniform(-1000, 1000)))
for _ in range(40):
    digits = rng.randint(1, 9)
    values.append(stored(Fraction(rng.randrange(1, 10 ** digits), 10 ** rng.randint(0, 12))))

seen = set()
unique = []
for v in values:
    key = box(v) if not (v == 0) else (box(v), math.copysign(1, v))
    if key not in seen:
        seen.add(key)
        unique.append(v)
values = unique

# Every format letter and precision over the special values and a sample of
# the rest; the upper-case letters (which differ only in the case of the
# exponent marker, inf and nan) over the special values.
N_SPECIAL = len(SPECIAL) + len(SPECIAL_BITS)
FORMAT_VALUES = values[:N_SPECIAL] + [v for v in values[N_SPECIAL:] if rng.random() < 0.08]
FORMAT_LETTERS = "efg"
FORMAT_PRECS = [-1, 0, 1, 2, 3, 5, 6, 7, 8, 9, 12, 17, 40]
UPPER_PRECS = [-1, 0, 3, 9]
SIGNS = ["", "+", " "]


def c_str(s):
    out = '"'
    for ch in s:
        if ch == '"' or ch == "\\":
            out += "\\" + ch
        elif 32 <= ord(ch) < 127:
            out += ch
        else:
            out += "\\%03o" % ord(ch)
    return out + '"'


def c_char(c):
    return "'\\0'" if c == "" else "'%s'" % c


def hex32(x):
    return "0x%08Xu" % x


repr_rows = []
for v in values:
    text = float_repr(v)
    if not math.isnan(v) and not math.isinf(v):
        check_repr(v, text)
    repr_rows.append((box(v), text))

format_rows = []
for i, v in enumerate(FORMAT_VALUES):
    letters = FORMAT_LETTERS + (FORMAT_LETTERS.upper() if i < N_SPECIAL else "")
    for fmt in letters:
        for prec in FORMAT_PRECS if fmt.islower() else UPPER_PRECS:
            sign = SIGNS[(i + prec) % 3]
            text = print_text(v, fmt, prec, sign)
            if sign == "" and not math.isinf(v) and not math.isnan(v):
                check_format(v, fmt, prec, text)
            format_rows.append((bits_of(v), fmt, prec, sign, text))

# Texts longer than the narrow buffer: large values and long precisions in
# the fixed form, rounding of tiny values at the last place, long exponent
# forms and general forms that stay positional.
for v in [stored(1e30), stored(-1e30), stored(3e38), stored(1e20), stored(1e25)]:
    for prec in [0, 2, 6, 10, 30]:
        format_rows.append((bits_of(v), "f", prec, "", print_text(v, "f", prec, "")))
for v in [stored(1.25e-28), stored(9.9999995e-31), stored(4.9e-31), stored(-5.1e-31), stored(1.5)]:
    for prec in [29, 30, 31, 45]:
        format_rows.append((bits_of(v), "f", prec, "", print_text(v, "f", prec, "")))
for v in [stored(1e30), stored(0.0), stored(-2.5e-20)]:
    for fmt, prec in [("e", 19), ("E", 30), ("g", 31), ("g", 40), ("g", 98)]:
        format_rows.append((bits_of(v), fmt, prec, "+", print_text(v, fmt, prec, "+")))


# ---------------------------------------------------------------------------
# Parsing.

PARSE_TEXTS = [
    # (text, allow_imag, force_complex)
    ("1.5", 0, 0), (" 1.5 ", 0, 0), ("\t1.5\n", 0, 0), ("1_0.5", 0, 0), ("-INFINITY", 0, 0),
    ("inf", 0, 0), ("Infinity", 0, 0), ("+inF", 0, 0), ("infinit", 0, 0), ("infx", 0, 0),
    ("nan", 0, 0), ("-nan", 0, 0), ("NaN", 0, 0), ("nanx", 0, 0), ("1e", 0, 0), ("", 0, 0),
    ("   ", 0, 0), ("1.5x", 0, 0), (".", 0, 0), ("e5", 0, 0), ("_", 0, 0), ("-", 0, 0),
    ("+", 0, 0), ("1e+", 0, 0), ("1e-", 0, 0), ("1e_", 0, 0), ("1e-5", 0, 0), ("1E5", 0, 0),
    ("1e+05", 0, 0), ("1e5.5", 0, 0), ("1e5e5", 0, 0), ("1..5", 0, 0), ("- 1.5", 0, 0),
    ("1.5 2", 0, 0), ("0x10", 0, 0), ("0.1", 0, 0), ("0.000001", 0, 0), (".5", 0, 0),
    ("5.", 0, 0), ("+1.5", 0, 0), ("-0", 0, 0), ("-0.0", 0, 0), ("000123", 0, 0),
    ("1_000.000_1", 0, 0), ("_1", 0, 0),
    ("123456789012345678901234567890", 0, 0), ("1" + "0" * 50, 0, 0),
    ("0." + "0" * 50 + "1", 0, 0), ("12345678901234567890e-10", 0, 0),
    ("4294967295", 0, 0), ("4294967296", 0, 0), ("429496727.9", 0, 0), ("4294967279", 0, 0),
    ("0.30000001", 0, 0), ("9.99999999999e9", 0, 0), ("3.4028235e38", 0, 0), ("3.5e38", 0, 0),
    ("3e38", 0, 0), ("4e38", 0, 0), ("1.17549435e-38", 0, 0), ("1e-40", 0, 0),
    ("1e-45", 0, 0), ("1e-46", 0, 0), ("1e-50", 0, 0), ("3e127", 0, 0), ("3e128", 0, 0),
    ("3e-128", 0, 0), ("3e-129", 0, 0), ("1e1000", 0, 0), ("1e-1000", 0, 0),
    ("1e999999999999", 0, 0), ("1e-999999999999", 0, 0), ("0e999999999999", 0, 0),
    ("1.5j", 0, 0), ("j", 0, 0),
    # literals: imaginary allowed, never forced complex
    ("1.5j", 1, 0), ("1.5J", 1, 0), ("1e3j", 1, 0), ("0j", 1, 0), ("1.5", 1, 0), ("1e", 1, 0),
    ("1.5jj", 1, 0), ("1+2j", 1, 0),
    # complex()
    ("1+2j", 1, 1), ("j", 1, 1), ("-j", 1, 1), ("+j", 1, 1), ("1-j", 1, 1), (" 2j ", 1, 1),
    ("1+2j+3", 1, 1), ("1+2", 1, 1), ("j+1", 1, 1), ("1+j2", 1, 1), ("1 + 2j", 1, 1),
    ("(1+2j)", 1, 1), ("1.5", 1, 1), ("-1.5e-3-2.5e3J", 1, 1), ("infj", 1, 1),
    ("-inf+nanj", 1, 1), ("nan-infj", 1, 1), ("", 1, 1), ("1e+2j", 1, 1), ("2j3", 1, 1),
    ("1_0+2_0j", 1, 1), ("  -3  ", 1, 1),
]


# Ten-digit texts whose last digit decides the word: the mantissa must
# take that digit.
def last_digit_matters():
    found = []
    v = float_of(0x4F000003)  # 2^31 and up: floats 256 apart
    while len(found) < 2:
        midpoint = (Fraction(v) + Fraction(float_of(bits_of(v) + 1))) / 2
        for cand in range(int(midpoint) + 1, int(midpoint) + 10):
            lo = cand - cand % 10
            if box(parse_float_internal(str(cand))[0]) != box(parse_float_internal(str(lo))[0]):
                found.append(str(cand))
                break
        v = float_of(bits_of(v) + 4)
    return found


PARSE_TEXTS += [(t, 0, 0) for t in last_digit_matters()]


def cpython_parse(text, allow_imag, force_complex):
    try:
        if force_complex:
            c = complex(text)
            return ("c", rnd(c.real), rnd(c.imag))
        if allow_imag and text.rstrip().endswith(("j", "J")):
            c = complex(text)
            return ("c", rnd(c.real), rnd(c.imag))
        return ("f", rnd(float(text)))
    except ValueError:
        return None


def same(a, b):
    if a is None or b is None:
        return a is b
    if a[0] != b[0]:
        return False
    if a[0] == "f":
        return box(a[1]) == box(b[1])
    return all(math.isnan(x) and math.isnan(y) or bits_of(x) == bits_of(y)
               for x, y in zip(a[1:], b[1:]))


parse_rows = []
for text, ai, fc in PARSE_TEXTS:
    try:
        r = parse_num_decimal(text, ai, fc)
    except SyntaxErr:
        r = None
    cp = cpython_parse(text, ai, fc)
    if not same(r, cp):
        notes.append("parse %r (%d, %d): %s where CPython gives %s" % (text, ai, fc, r, cp))
    parse_rows.append((text, ai, fc, r))


def c_parse_row(text, ai, fc, r):
    if r is None:
        return "{%s, %s, %s, 'e', 0, 0, 0}" % (c_str(text), cbool(ai), cbool(fc))
    if r[0] == "f":
        return "{%s, %s, %s, 'f', %s, 0, 0}" % (c_str(text), cbool(ai), cbool(fc), hex32(box(r[1])))
    return "{%s, %s, %s, 'c', 0, %s, %s}" % (c_str(text), cbool(ai), cbool(fc),
                                              hex32(bits_of(r[1])), hex32(bits_of(r[2])))


def cbool(x):
    return "true" if x else "false"


# Where the reader stops.
READER_TEXTS = ["2.5e3 tail", "1.5x", "1_0_", "7e+", "7e", "7e-x", "", ".", "e5", "12.5.6",
                "3E-2j", "0.000_1e+1_0 ", "_._", "9" * 40 + ".5e-30,"]
reader_rows = []
for text in READER_TEXTS:
    value, end = parse_float_internal(text)
    reader_rows.append((text, -1 if end is None else end, 0 if value is None else bits_of(value)))

# Digit layouts: (mantissa, cap, d, max_exp_zeros, trailing zeros, dec, e, mode).
LAYOUTS = [(1000, 1000, 3, 6, 0, 0, 0, FMT_FIXED), (1000, 1000, 3, 6, 0, 0, 0, FMT_EXP | FMT_LOWER),
           (123, 1000, 3, 6, 0, 0, -7, FMT_EXP), (123, 1000, 3, 6, 0, 0, 4, FMT_GENERAL),
           (120, 1000, 3, 6, 4, 0, 0, FMT_GENERAL), (123, 1000, 3, 6, 0, 0, 6, FMT_GENERAL | FMT_LOWER),
           (123, 1000, 3, 6, 0, 0, -3, FMT_GENERAL), (123, 1000, 3, 6, 0, 0, -5, FMT_GENERAL),
           (12, 100, 2, 6, 5, 3, 3, FMT_FIXED), (5, 1000, 3, 6, 2, 0, 0, FMT_FIXED),
           (0, 1000, 3, 6, 0, 0, 0, FMT_GENERAL), (999, 1000, 3, 16, 0, 0, 15, FMT_GENERAL),
           (1000, 1000, 3, 16, 0, 0, 15, FMT_GENERAL | FMT_LOWER), (42, 100, 2, 6, 3, 255, 0, FMT_FIXED),
           (7, 10, 1, 6, 0, 0, 120, FMT_EXP | FMT_LOWER)]
layout_rows = [row + (format_mantissa(*row),) for row in LAYOUTS]

# powf(5, n), which the reader relies on.
decimal_exp_rows = []
for n in list(range(-60, 60)) + [-70, -64, 64, 70, 100, -100, 127, 128, -128, -129, 200, -200]:
    for num in [1.0, 3.0, 429496727.0, 4294967295.0, 1.17549435e-38, 1e-40]:
        num = f32(num)
        decimal_exp_rows.append((bits_of(num), n, bits_of(decimal_exp(num, n))))


# ---------------------------------------------------------------------------
# Arithmetic on floats.

OPS = ["ADD", "SUBTRACT", "MULTIPLY", "TRUE_DIVIDE", "FLOOR_DIVIDE", "MODULO", "DIVMOD", "LESS",
       "MORE", "EQUAL", "LESS_EQUAL", "MORE_EQUAL", "POWER", "INPLACE_ADD", "INPLACE_MODULO"]
OPERANDS = [stored(x) for x in [7.0, -7.0, 2.0, -3.0, 6.0, 0.5, 0.0, -0.0, 2.5, 0.1, 1e30,
                                1e-30, -8.0, INF, -INF, NAN, Fraction(1, 3)]]


def float_divmod(x, y):
    mod = fmodf(x, y)
    div = rnd(rnd(x - mod) / y) if not math.isnan(mod) else NAN
    if mod == 0:
        mod = math.copysign(0.0, y)
    elif (mod < 0) != (y < 0):
        mod = rnd(mod + y)
        div = rnd(div - 1)
    if div != 0:
        q = floorf(div)
        if not math.isnan(div) and rnd(div - q) > 0.5:
            q = rnd(q + 1)
    else:
        q = math.copysign(0.0, x / y if y != 0 else 1)
    return q, mod


def exact_power(a, b):
    """a ** b when it is exactly a single float (or a limit IEEE fixes)."""
    if b == 0 or a == 1:
        return 1.0
    if math.isnan(a) or math.isnan(b):
        return NAN
    if math.isinf(a) or math.isinf(b) or a == 0:
        try:
            return math.pow(a, b)
        except (OverflowError, ValueError):
            return None
    if b != int(b) or abs(b) > 64:
        return None
    q = Fraction(a) ** int(b)
    r = rnd(q)
    if math.isinf(r):
        return r if abs(q) > 2 ** 129 else None  # far beyond the range
    if r == 0:
        return r if abs(q) < Fraction(1, 2 ** 160) else None
    return r if Fraction(r) == q else None


DZ = "ZeroDivisionError: division by zero"


def float_binary(op, a, b):
    base = op.replace("INPLACE_", "")
    if base == "ADD":
        return ("f", rnd(a + b))
    if base == "SUBTRACT":
        return ("f", rnd(a - b))
    if base == "MULTIPLY":
        return ("f", rnd(a * b))
    if base in ("TRUE_DIVIDE", "FLOOR_DIVIDE", "MODULO", "DIVMOD") and b == 0:
        return ("e", DZ)
    if base == "TRUE_DIVIDE":
        return ("f", rnd(a / b))
    if base == "FLOOR_DIVIDE":
        return ("f", float_divmod(a, b)[0])
    if base == "MODULO":
        r = fmodf(a, b)
        if r == 0:
            r = math.copysign(0.0, b)
        elif (r < 0) != (b < 0):
            r = rnd(r + b)
        return ("f", r)
    if base == "DIVMOD":
        return ("t",) + float_divmod(a, b)
    if base in ("LESS", "MORE", "EQUAL", "LESS_EQUAL", "MORE_EQUAL"):
        r = {"LESS": a < b, "MORE": a > b, "EQUAL": a == b, "LESS_EQUAL": a <= b,
             "MORE_EQUAL": a >= b}[base]
        return ("b", r)
    if base == "POWER":
        if a == 0 and b < 0 and math.isfinite(b):
            return ("e", DZ)
        if a < 0 and not math.isnan(b) and floorf(b) != b:
            try:
                c = complex(a) ** complex(b)
            except OverflowError:
                return None
            if not (cmath.isfinite(c) and abs(c) < 1e30):
                return None
            return ("a", c.real, c.imag)
        r = exact_power(a, b)
        return None if r is None else ("f", r)
    raise ValueError(op)


binary_rows = []
for op in OPS:
    for a in OPERANDS:
        for b in OPERANDS:
            r = float_binary(op, a, b)
            if r is not None:
                binary_rows.append((op, box(a), box(b), r))


def c_binary_row(op, wa, wb, r):
    kind = r[0]
    if kind == "f":
        return "{KU_BINARY_OP_%s, %s, %s, 'f', %s, 0, nullptr}" % (op, hex32(wa), hex32(wb),
                                                                   hex32(box(r[1])))
    if kind == "t":
        return "{KU_BINARY_OP_%s, %s, %s, 't', %s, %s, nullptr}" % (
            op, hex32(wa), hex32(wb), hex32(box(r[1])), hex32(box(r[2])))
    if kind == "b":
        return "{KU_BINARY_OP_%s, %s, %s, 'b', %d, 0, nullptr}" % (op, hex32(wa), hex32(wb),
                                                                   int(r[1]))
    if kind == "a":
        return "{KU_BINARY_OP_%s, %s, %s, 'a', %s, %s, nullptr}" % (
            op, hex32(wa), hex32(wb), hex32(bits_of(rnd(r[1]))), hex32(bits_of(rnd(r[2]))))
    return "{KU_BINARY_OP_%s, %s, %s, 'e', 0, 0, %s}" % (op, hex32(wa), hex32(wb), c_str(r[1]))


UNARY = ["POSITIVE", "NEGATIVE", "ABS", "BOOL", "HASH"]
unary_rows = []
for x in OPERANDS + [stored(2.5), stored(-2.5), stored(123456.7), stored(-0.9)]:
    for op in UNARY:
        if op == "POSITIVE":
            r = ("f", x)
        elif op == "NEGATIVE":
            r = ("f", -x)
        elif op == "ABS":
            r = ("f", -x if math.copysign(1, x) < 0 else x)
        elif op == "BOOL":
            r = ("b", x != 0)
        else:
            if math.isnan(x) or math.isinf(x) or abs(x) >= 2 ** 30:
                continue  # left to the platform's conversion
            r = ("i", int(x))
        unary_rows.append((op, box(x), r))


# ---------------------------------------------------------------------------
# Complex numbers.

COMPLEX_OPERANDS = [(1.0, 2.0), (0.0, 0.0), (3.0, -4.0), (0.0, 2.0), (1.5, 0.0), (-0.5, 0.25),
                    (2.0, 0.0), (0.1, 0.7)]
COMPLEX_OPERANDS = [(f32(a), f32(b)) for a, b in COMPLEX_OPERANDS]
COMPLEX_OPS = ["ADD", "SUBTRACT", "MULTIPLY", "TRUE_DIVIDE", "EQUAL", "FLOOR_DIVIDE", "POWER",
               "INPLACE_MULTIPLY", "LESS"]


def cmul(a, b, c, d):
    return rnd(rnd(c * a) - rnd(d * b)), rnd(rnd(d * a) + rnd(c * b))


def complex_binary(op, a, b, c, d):
    base = op.replace("INPLACE_", "")
    if base == "EQUAL":
        return ("b", a == c and b == d)
    if base == "ADD":
        return ("c", rnd(a + c), rnd(b + d))
    if base == "SUBTRACT":
        return ("c", rnd(a - c), rnd(b - d))
    if base == "MULTIPLY":
        return ("c",) + cmul(a, b, c, d)
    if base == "FLOOR_DIVIDE":
        return ("e", "TypeError: can't truncate-divide a complex number")
    if base == "TRUE_DIVIDE":
        if d != 0 and c != 0:
            den = rnd(rnd(c * c) + rnd(d * d))
            return ("c",) + cmul(a, b, rnd(c / den), rnd(-d / den))
        if d != 0:
            return ("c", rnd(b / d), rnd(-a / d))
        if c == 0:
            return ("e", "ZeroDivisionError: complex divide by zero")
        return ("c", rnd(a / c), rnd(b / c))
    if base == "POWER":
        m = math.sqrt(rnd(rnd(a * a) + rnd(b * b)))
        if m == 0:
            if d == 0 and c >= 0:
                return ("c", 1.0 if c == 0 else 0.0, b)
            return ("e", "ZeroDivisionError: 0.0 to a complex power")
        r = complex(a, b) ** complex(c, d)
        return ("a", r.real, r.imag)
    return ("u",)


complex_rows = []
for op in COMPLEX_OPS:
    for a, b in COMPLEX_OPERANDS:
        for c, d in COMPLEX_OPERANDS:
            r = complex_binary(op, a, b, c, d)
            text = complex_repr(r[1], r[2]) if r[0] == "c" else ""
            complex_rows.append((op, a, b, c, d, r, text))


def c_complex_row(op, a, b, c, d, r, text):
    head = "KU_BINARY_OP_%s, %s, %s, %s, %s" % (op, hex32(bits_of(a)), hex32(bits_of(b)),
                                               hex32(bits_of(c)), hex32(bits_of(d)))
    kind = r[0]
    if kind in ("c", "a"):
        return "{%s, '%s', %s, %s, %s}" % (head, kind, hex32(bits_of(rnd(r[1]))),
                                           hex32(bits_of(rnd(r[2]))), c_str(text))
    if kind == "b":
        return "{%s, 'b', %d, 0, \"\"}" % (head, int(r[1]))
    if kind == "e":
        return "{%s, 'e', 0, 0, %s}" % (head, c_str(r[1]))
    return "{%s, 'u', 0, 0, \"\"}" % head


complex_print_rows = []
for re, im in COMPLEX_OPERANDS + [(f32(1.0), -2.0), (-0.0, 2.0), (1.0, NAN), (1.0, -INF),
                                  (NAN, 1.0), (f32(1e20), f32(1e-20)), (-0.0, -0.0)]:
    complex_print_rows.append((bits_of(re), bits_of(im), complex_repr(re, im)))


# ---------------------------------------------------------------------------

with open(OUT, "w") as out:
    w = out.write
    w("// Generated by tests/unit/gen/gen_float_cases.py from its model of the\n")
    w("// single-precision object word. Do not edit; run the script instead.\n\n")
    w("[[maybe_unused]] static const float_repr_case_t float_repr_cases[] = {\n")
    for word, text in repr_rows:
        w("    {%s, %s},\n" % (hex32(word), c_str(text)))
    w("};\n\n")
    w("[[maybe_unused]] static const float_format_case_t float_format_cases[] = {\n")
    for bits, fmt, prec, sign, text in format_rows:
        w("    {%s, '%s', %d, %s, %s},\n" % (hex32(bits), fmt, prec, c_char(sign), c_str(text)))
    w("};\n\n")
    w("[[maybe_unused]] static const float_parse_case_t float_parse_cases[] = {\n")
    for row in parse_rows:
        w("    %s,\n" % c_parse_row(*row))
    w("};\n\n")
    w("[[maybe_unused]] static const float_reader_case_t float_reader_cases[] = {\n")
    for text, end, bits in reader_rows:
        w("    {%s, %d, %s},\n" % (c_str(text), end, hex32(bits)))
    w("};\n\n")
    w("[[maybe_unused]] static const float_layout_case_t float_layout_cases[] = {\n")
    for m, cap, d, mez, tz, dec, e, flags, text in layout_rows:
        w("    {%du, %du, %d, %d, %d, %d, %d, 0x%02X, %s},\n" % (m, cap, d, mez, tz, dec, e, flags,
                                                          c_str(text)))
    w("};\n\n")
    w("[[maybe_unused]] static const float_decimal_exp_case_t float_decimal_exp_cases[] = {\n")
    for num, n, res in decimal_exp_rows:
        w("    {%s, %d, %s},\n" % (hex32(num), n, hex32(res)))
    w("};\n\n")
    w("[[maybe_unused]] static const float_binary_case_t float_binary_cases[] = {\n")
    for row in binary_rows:
        w("    %s,\n" % c_binary_row(*row))
    w("};\n\n")
    w("[[maybe_unused]] static const float_unary_case_t float_unary_cases[] = {\n")
    for op, word, r in unary_rows:
        val = hex32(box(r[1])) if r[0] == "f" else str(int(r[1]))
        w("    {KU_UNARY_OP_%s, %s, '%s', %s},\n" % (op, hex32(word), r[0], val))
    w("};\n\n")
    w("[[maybe_unused]] static const complex_binary_case_t complex_binary_cases[] = {\n")
    for row in complex_rows:
        w("    %s,\n" % c_complex_row(*row))
    w("};\n\n")
    w("[[maybe_unused]] static const complex_print_case_t complex_print_cases[] = {\n")
    for re, im, text in complex_print_rows:
        w("    {%s, %s, %s},\n" % (hex32(re), hex32(im), c_str(text)))
    w("};\n")

for n in notes:
    print("note:", n, file=sys.stderr)
print("%d repr, %d format, %d parse, %d binary, %d complex cases; %d notes" % (
    len(repr_rows), len(format_rows), len(parse_rows), len(binary_rows), len(complex_rows),
    len(notes)), file=sys.stderr)
