#!/usr/bin/env python3
"""Generates the build-time interned-string pools.

Every KU_QSTR_<name> used in the firmware's sources becomes an entry. The
first pool holds a fixed list (its numbering is part of the precompiled
module format); the second holds every other name, sorted bytewise so that
lookups can binary-search it. In a name, _0xHH_ stands for the byte HH, so
KU_QSTR__0x3c_module_0x3e_ is "<module>"; KU_QSTR_ alone is "".
"""
import argparse
import json
import os
import re
import sys

STATIC_QSTRS = [
    "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__",
    "__init__", "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__",
    "__new__", "__next__", "__qualname__", "__repr__", "__setitem__", "__str__",
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError", "IndentationError",
    "IndexError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError",
    "NameError", "NoneType", "NotImplementedError", "OSError", "OverflowError",
    "RuntimeError", "StopIteration", "SyntaxError", "SystemExit", "TypeError",
    "ValueError", "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool",
    "builtins", "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod",
    "clear", "close", "const", "copy", "count", "dict", "dir", "divmod", "end",
    "endswith", "eval", "exec", "extend", "find", "format", "from_bytes", "get",
    "getattr", "globals", "hasattr", "hash", "id", "index", "insert", "int", "isalpha",
    "isdigit", "isinstance", "islower", "isspace", "issubclass", "isupper", "items",
    "iter", "join", "key", "keys", "len", "list", "little", "locals", "lower", "lstrip",
    "main", "map", "kuvio", "next", "object", "open", "ord", "pop", "popitem", "pow",
    "print", "range", "read", "readinto", "readline", "remove", "replace", "repr",
    "reverse", "rfind", "rindex", "round", "rsplit", "rstrip", "self", "send", "sep",
    "set", "setattr", "setdefault", "sort", "sorted", "split", "start", "startswith",
    "staticmethod", "step", "stop", "str", "strip", "sum", "super", "throw", "to_bytes",
    "tuple", "type", "update", "upper", "utf-8", "value", "values", "write", "zip",
    "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>", "__abs__",
    "__add__", "__and__", "__bool__", "__complex__", "__contains__", "__delete__",
    "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__", "__gt__",
    "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__", "__matmul__",
    "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__",
    "__radd__", "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__",
    "__rmul__", "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__",
    "__rtruediv__", "__rxor__", "__set__", "__sub__", "__truediv__", "__xor__",
]
# Null plus the list above: numbers 0..216.
assert len(STATIC_QSTRS) + 1 == 217, len(STATIC_QSTRS)
# Pools store alloc = 10; the first run-time pool is sized from it.
CONST_POOL_ALLOC = 10

NAME_RE = re.compile(rb"\bKU_QSTR_([A-Za-z0-9_]*)")
# Identifiers of the generated header itself that share the KU_QSTR_ prefix;
# they name no string.
RESERVED = {b"POOL_DATA", b"TEXTS", b"TEXTS_STATIC", b"STATIC_POOL_LEN", b"CONST_POOL_LEN",
            b"CONST_POOL_ALLOC", b"FILTER_BITS"}
ESCAPE_RE = re.compile(rb"_0x([0-9a-f]{2})_")
IDENT_BYTES = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")


def decode_name(name):
    return ESCAPE_RE.sub(lambda m: bytes([int(m.group(1), 16)]), name)


def encode_name(text):
    return "".join(chr(b) if b in IDENT_BYTES else "_0x%02x_" % b for b in text)


def full_hash(data):
    h = 5381
    for c in data:
        h = ((h * 33) ^ c) & 0xFFFFFFFF
    return h


def compute_hash(data):
    return (full_hash(data) & 0xFF) or 1


# A filter of the build-time texts, two bits each taken from the full 32-bit
# hash above its low byte: most texts made at run time are in neither pool,
# and the filter says so without searching them.
FILTER_BITS = 8192


def filter_bits(data):
    h = full_hash(data)
    return (h >> 8) % FILTER_BITS, (h >> 19) % FILTER_BITS


def c_string(data):
    out = []
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' avoids trigraph confusion
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def collect(paths):
    names = set()
    for path in paths:
        with open(path, "rb") as f:
            for m in NAME_RE.finditer(f.read()):
                name = m.group(1)
                if name in RESERVED:
                    continue
                text = decode_name(name)
                # Only the canonical spelling gets an enumerator.
                if encode_name(text).encode() != name:
                    sys.exit("makeqstrdata: %s: KU_QSTR_%s should be spelt KU_QSTR_%s" % (
                        path, name.decode(), encode_name(text)))
                # Texts are NUL-terminated and searched with strncmp.
                if b"\0" in text:
                    sys.exit("makeqstrdata: %s: KU_QSTR_%s contains a NUL byte" % (
                        path, name.decode()))
                names.add(text)
    return names


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sources", required=True, help="file listing the sources to scan")
    ap.add_argument("--header", required=True)
    ap.add_argument("--list", required=True, help="JSON list of every qstr text by number")
    args = ap.parse_args()

    with open(args.sources, encoding="utf-8") as f:
        paths = [line.strip() for line in f if line.strip()]
    static = [s.encode() for s in STATIC_QSTRS]
    found = collect(paths)
    for s in found:
        if len(s) > 255:
            sys.exit("makeqstrdata: qstr longer than 255 bytes: %r" % s)
    rest = sorted(found - set(static))

    lines = ["// Generated by tools/makeqstrdata.py. Do not edit.", "#pragma once", ""]
    lines.append("enum ku_qstr_enum_t : qstr {")
    lines.append("    KU_QSTRnull = 0,")
    for i, s in enumerate(static + rest):
        lines.append("    KU_QSTR_%s = %d," % (encode_name(s), i + 1))
    lines.append("    KU_QSTRnumber_of = %d," % (len(static) + len(rest) + 1))
    lines.append("};")
    lines.append("constexpr size_t KU_QSTR_STATIC_POOL_LEN = %d;" % (len(static) + 1))
    lines.append("constexpr size_t KU_QSTR_CONST_POOL_LEN = %d;" % len(rest))
    lines.append("constexpr size_t KU_QSTR_CONST_POOL_ALLOC = %d;" % CONST_POOL_ALLOC)
    lines.append("")
    lines.append("#ifdef KU_QSTR_POOL_DATA")

    def arrays(suffix, entries):
        # The tables live in read-only memory. An empty pool still gets one
        # (unused) element: C++ has no zero-length arrays.
        hashes = [compute_hash(s) if s is not None else 0 for s in entries] or [0]
        lengths = [len(s) if s is not None else 0 for s in entries] or [0]
        lines.append("static const qstr_hash_t ku_qstr_const_hashes%s[] = {%s};" % (
            suffix, ", ".join(str(h) for h in hashes)))
        lines.append("static const qstr_len_t ku_qstr_const_lengths%s[] = {%s};" % (
            suffix, ", ".join(str(n) for n in lengths)))
        lines.append("#define KU_QSTR_TEXTS%s \\" % suffix.upper())
        for s in entries:
            lines.append("    %s, \\" % (c_string(s) if s is not None else '""'))
        lines.append("")

    arrays("_static", [None] + static)
    arrays("", rest)
    bits = [0] * (FILTER_BITS // 8)
    for s in static + rest:
        for b in filter_bits(s):
            bits[b // 8] |= 1 << (b % 8)
    lines.append("constexpr size_t KU_QSTR_FILTER_BITS = %d;" % FILTER_BITS)
    lines.append("static const uint8_t ku_qstr_const_filter[] = {%s};" % ", ".join(str(b) for b in bits))
    lines.append("#endif")
    write_if_changed(args.header, "\n".join(lines) + "\n")

    texts = [""] + [s.decode("utf-8", "surrogateescape") for s in static + rest]
    write_if_changed(args.list, json.dumps(texts, ensure_ascii=True) + "\n")


if __name__ == "__main__":
    main()
