#!/usr/bin/env python3
"""Writes tests/unit/int_cases.inc: integer cases with the results CPython
computes, for test_int.cpp and test_mpz.cpp. Run it from anywhere; the
output is checked in, so the tests never need Python to run."""

import os
import random
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "int_cases.inc")

SMALL_MIN, SMALL_MAX = -(2**30), 2**30 - 1


def around(x):
    return [x - 1, x, -x]


# Operands: the small-int boundary, machine-word and 64-bit boundaries, digit
# boundaries and large products.
VALUES = sorted(set(
    [0, 1, -1, -7, 65536]
    + around(2**30) + around(2**31) + around(2**32) + around(2**64)
    + [-(2**30) - 1, 2**64 + 1, (2**64 - 1) * (2**32 + 1), -98765432109876543210, 3**100]
))
# Comparisons need fewer operands: both signs, both sides of each boundary.
CMP_VALUES = [0, 1, -1, 2**30 - 1, 2**30, -(2**30), -(2**30) - 1, 2**32, -(2**32), 2**64, -(2**64),
              3**100]

# Divisor shapes that make the long division correct its quotient estimates.
rng = random.Random(20240)
RANDOM = []
for _ in range(16):
    ndig = rng.randint(1, 10)
    digits = [rng.choice([0, 1, 0x7FFF, 0x8000, 0xFFFF, rng.randrange(65536)]) for _ in range(ndig)]
    v = 0
    for d in digits:
        v = (v << 16) | d
    if v == 0:
        v = 1
    RANDOM.append(-v if rng.random() < 0.5 else v)

ARITH = ["ADD", "SUBTRACT", "MULTIPLY", "AND", "OR", "XOR"]
DIV = ["FLOOR_DIVIDE", "MODULO", "DIVMOD"]
CMP = ["LESS", "MORE", "EQUAL", "LESS_EQUAL", "MORE_EQUAL"]
SHIFTS = [0, 1, 15, 16, 17, 31, 32, 33, 64, 100]
POW_BASES = [0, 1, -1, 2, -2, 3, 7, -7, 65535, 2**30, -(2**31), 2**32 + 1, 10**12]
POW_EXPS = [0, 1, 2, 3, 5, 17, 31, 32, 64]


def compute(op, a, b):
    return {
        "ADD": lambda: a + b,
        "SUBTRACT": lambda: a - b,
        "MULTIPLY": lambda: a * b,
        "AND": lambda: a & b,
        "OR": lambda: a | b,
        "XOR": lambda: a ^ b,
        "FLOOR_DIVIDE": lambda: a // b,
        "MODULO": lambda: a % b,
        "DIVMOD": lambda: divmod(a, b),
        "LSHIFT": lambda: a << b,
        "RSHIFT": lambda: a >> b,
        "POWER": lambda: a ** b,
        "LESS": lambda: a < b,
        "MORE": lambda: a > b,
        "EQUAL": lambda: a == b,
        "LESS_EQUAL": lambda: a <= b,
        "MORE_EQUAL": lambda: a >= b,
    }[op]()


def text(r):
    # The printed form: repr, which is str for ints, bools and int tuples.
    return repr(r)


def is_small(r):
    return isinstance(r, int) and not isinstance(r, bool) and SMALL_MIN <= r <= SMALL_MAX


def cbool(x):
    return "true" if x else "false"


def c_str(s):
    return '"' + s + '"'


binary = []
for a in CMP_VALUES:
    for b in CMP_VALUES:
        for op in CMP:
            binary.append((op, a, b))
for a in VALUES:
    for b in VALUES:
        for op in ARITH:
            binary.append((op, a, b))
        if b != 0:
            for op in ["FLOOR_DIVIDE", "MODULO"]:
                binary.append((op, a, b))
    for n in SHIFTS:
        binary.append(("LSHIFT", a, n))
        binary.append(("RSHIFT", a, n))
for a in RANDOM:
    binary.append(("RSHIFT", a, 1000))
    for b in RANDOM:
        for op in DIV:
            binary.append((op, a, b))
        binary.append(("MULTIPLY", a, b))
for a in POW_BASES:
    for e in POW_EXPS:
        binary.append(("POWER", a, e))

unary = []
for v in VALUES + RANDOM:
    unary.append(("NEGATIVE", v, -v))
    unary.append(("INVERT", v, ~v))
    unary.append(("ABS", v, abs(v)))

formats = []
# (format, base, prefix, comma, upper, octal letter, sign, left, width)
FORMATS = [
    ("d", 10, False, "", False, False, "", False, 0),
    (",d", 10, False, ",", False, False, "", False, 0),
    ("_d", 10, False, "_", False, False, "", False, 0),
    ("#x", 16, True, "", False, False, "", False, 0),
    ("#_X", 16, True, "_", True, False, "", False, 0),
    ("x", 16, False, "", False, False, "", False, 0),
    ("#o", 8, True, "", False, True, "", False, 0),
    ("#b", 2, True, "", False, False, "", False, 0),
    ("_b", 2, False, "_", False, False, "", False, 0),
    ("+d", 10, False, "", False, False, "+", False, 0),
    (" d", 10, False, "", False, False, " ", False, 0),
    (">40,d", 10, False, ",", False, False, "", False, 40),
    ("<40x", 16, False, "", False, False, "", True, 40),
]
for v in VALUES + [-0x1234, 0x1234, 10**40, -(2**127 - 1)]:
    for fmt, base, prefix, comma, upper, octal, sign, left, width in FORMATS:
        formats.append((v, base, prefix, comma, upper, octal, sign, left, width, format(v, fmt)))

# Single floats (as exact hexadecimal literals) and the integer each one
# truncates to.
FLOATS = [0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 3.9, -3.9, 1073741760.0, 1073741824.0, -1073741824.0,
          -1073741888.0, 2.0**31, 1e10, -1e10, 1e20, -1e20, 3.4e38, 16777217.0, 1.17549435e-38]
float_cases = []
for x in FLOATS:
    f32 = struct.unpack("<f", struct.pack("<f", x))[0]
    float_cases.append((f32.hex(), int(f32)))

parses = []
for s, base in [
    ("0", 10), ("-0", 10), ("+5", 10), ("  42\t", 10), ("\n-17 ", 0),
    ("1073741823", 10), ("1073741824", 10), ("-1073741824", 10), ("-1073741825", 10),
    ("2147483648", 10), ("-2147483649", 10), ("4294967296", 10),
    ("18446744073709551616", 10), ("-18446744073709551617", 10),
    ("123456789012345678901234567890123456789", 10),
    ("1_000", 10), ("1_000_000_000_000_000_000", 10), ("-12_345_678_901_234", 0),
    ("0x1F", 16), ("0x1F", 0), ("0X1f", 0), ("-0x8000_0000", 0), ("0xdead_beef_cafe_babe", 0),
    ("ffffffffffffffffffffffff", 16), ("FFFFFFFFFFFFFFFF", 16), ("0o777", 0), ("0o777", 8),
    ("777", 8), ("0b1010", 0), ("0b1010", 2), ("1" * 70, 2), ("-" + "1" * 70, 2),
    ("zz", 36), ("ZZZZZZZZZZZZZZZZ", 36), ("12", 3), ("00", 0), ("0_0", 0),
]:
    parses.append((s, base, int(s, base)))

to_bytes = []
for v in [0, 1, 255, 256, 1024, 65535, 2**30 - 1, 2**30, 2**31, 2**32 - 1, 2**40 + 5,
          2**64 - 1, 2**64, 3**50, -1, -2, -128, -129, -256, -(2**30), -(2**31), -(2**31) - 1,
          -(2**63), -(2**64) + 1, -(3**50)]:
    for length in [0, 1, 2, 3, 4, 5, 8, 9, 12]:
        for order in ["big", "little"]:
            for signed in [False, True]:
                if length == 0 and v != 0:
                    # Only zero fits no bytes (CPython also lets -1 through
                    # as an empty signed form).
                    to_bytes.append((v, length, order, signed, None))
                    continue
                try:
                    b = v.to_bytes(length, order, signed=signed)
                    to_bytes.append((v, length, order, signed, b.hex()))
                except OverflowError:
                    to_bytes.append((v, length, order, signed, None))

from_bytes = []
for h in ["", "00", "01", "0001", "0100", "ff", "ffff", "3fffff", "3fffffff", "40000000",
          "003fffffff", "7fffffff", "80000000", "ffffffff", "0100000000", "00" * 20 + "01",
          "ff" * 9, "0123456789abcdef0123456789"]:
    for order in ["big", "little"]:
        from_bytes.append((h, order, int.from_bytes(bytes.fromhex(h), order)))

bit_lengths = [(v, v.bit_length()) for v in VALUES + RANDOM]

with open(OUT, "w") as f:
    f.write("// Generated by tests/unit/gen/gen_int_cases.py: every expected value below\n")
    f.write("// is CPython's. Do not edit; run the script instead.\n\n")
    f.write("[[maybe_unused]] static const int_binary_case_t int_binary_cases[] = {\n")
    for op, a, b in binary:
        r = compute(op, a, b)
        f.write("    {KU_BINARY_OP_%s, %s, %s, %s, %s},\n" % (
            op, c_str(str(a)), c_str(str(b)), c_str(text(r)), "true" if is_small(r) else "false"))
    f.write("};\n\n")
    f.write("[[maybe_unused]] static const int_unary_case_t int_unary_cases[] = {\n")
    for op, v, r in unary:
        f.write("    {KU_UNARY_OP_%s, %s, %s, %s},\n" % (
            op, c_str(str(v)), c_str(str(r)), "true" if is_small(r) else "false"))
    f.write("};\n\n")
    f.write("[[maybe_unused]] static const int_format_case_t int_format_cases[] = {\n")
    for v, base, prefix, comma, upper, octal, sign, left, width, out in formats:
        f.write("    {%s, %d, %s, '%s', %s, %s, '%s', %s, %d, %s},\n" % (
            c_str(str(v)), base, cbool(prefix), comma or "\\0", cbool(upper), cbool(octal), sign or "\\0",
            cbool(left), width, c_str(out)))
    f.write("};\n\n")
    f.write("[[maybe_unused]] static const int_float_case_t int_float_cases[] = {\n")
    for h, r in float_cases:
        f.write("    {%sf, %s, %s},\n" % (h, c_str(str(r)), cbool(is_small(r))))
    f.write("};\n\n")
    f.write("[[maybe_unused]] static const int_parse_case_t int_parse_cases[] = {\n")
    for s, base, r in parses:
        esc = s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
        f.write("    {%s, %d, %s},\n" % (c_str(esc), base, c_str(str(r))))
    f.write("};\n\n")
    f.write("[[maybe_unused]] static const int_to_bytes_case_t int_to_bytes_cases[] = {\n")
    for v, length, order, signed, h in to_bytes:
        f.write("    {%s, %d, %s, %s, %s},\n" % (
            c_str(str(v)), length, "true" if order == "big" else "false",
            "true" if signed else "false", c_str(h) if h is not None else "nullptr"))
    f.write("};\n\n")
    f.write("[[maybe_unused]] static const int_from_bytes_case_t int_from_bytes_cases[] = {\n")
    for h, order, r in from_bytes:
        f.write("    {%s, %s, %s},\n" % (c_str(h), "true" if order == "big" else "false", c_str(str(r))))
    f.write("};\n\n")
    f.write("[[maybe_unused]] static const int_bit_length_case_t int_bit_length_cases[] = {\n")
    for v, n in bit_lengths:
        f.write("    {%s, %d},\n" % (c_str(str(v)), n))
    f.write("};\n")
