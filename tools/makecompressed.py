#!/usr/bin/env python3
"""Compresses every message text of the firmware.

Collects each KU_ERROR_TEXT("...") literal of the sources, numbers the
distinct texts in the byte order of their escaped source form, and encodes
each with one canonical Huffman code shared by all messages. A symbol is a
character (its code point), a dictionary word (128 + word number) or the
escape 1 followed by 11 bits naming an interned string (qstr n + 1).
The decoder in supervisor/shared/translate/translate.cpp reads the tables
emitted here; every message is decoded again here with the decoder's own
algorithm before the header is written, so a table the firmware would
misread never reaches the build.
"""
import argparse
import heapq
import json
import math
import os
import re
import sys

LENGTHS_SIZE = 13    # entry k: codes of k + 1 bits (entry 0 unused)
VALUES_SIZE = 171
WLENCOUNT_SIZE = 10  # word lengths 2..11
WORDS_SIZE = 450
MIN_WORD_LEN = 2
MAX_WORD_LEN = MIN_WORD_LEN + WLENCOUNT_SIZE - 1
MIN_CODE_BITS = 2    # the decoder never ends a code on its first bit
MAX_CODE_BITS = LENGTHS_SIZE
WORD_BASE = 128
MAX_WORDS = 83       # symbols 128..210
QSTR_ESCAPE = 1
QSTR_BITS = 11       # qstr n + 1 for n < 2048
MAX_MSG_LEN = 255    # the expanded length is one byte

LITERAL_RE = rb'"(?:[^"\\\n]|\\.)*"'
MSG_RE = re.compile(rb'\bKU_ERROR_TEXT\(\s*((?:' + LITERAL_RE + rb'\s*)+)\)')
PIECE_RE = re.compile(rb'"((?:[^"\\\n]|\\.)*)"')
IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
HEX_DIGITS = b"0123456789abcdefABCDEF"
SIMPLE_ESCAPES = {ord("n"): 10, ord("t"): 9, ord("r"): 13, ord("\\"): 92, ord('"'): 34,
                  ord("'"): 39, ord("a"): 7, ord("b"): 8, ord("f"): 12, ord("v"): 11,
                  ord("?"): 63}


def fail(msg):
    sys.exit("makecompressed: " + msg)


def unescape(raw):
    """Interprets the C escapes of one narrow string literal; returns bytes."""
    out = bytearray()
    i = 0
    n = len(raw)
    while i < n:
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        e = raw[i + 1]
        if e == ord("x"):
            j = i + 2
            while j < n and raw[j] in HEX_DIGITS:
                j += 1
            if j == i + 2:
                fail("\\x without digits in %r" % raw)
            out.append(int(raw[i + 2:j], 16) & 0xFF)
            i = j
        elif ord("0") <= e <= ord("7"):
            j = i + 1
            while j < n and j < i + 4 and ord("0") <= raw[j] <= ord("7"):
                j += 1
            out.append(int(raw[i + 1:j], 8) & 0xFF)
            i = j
        elif e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        else:
            fail("unknown escape \\%c in %r" % (e, raw))
    return bytes(out)


def c_literal(data):
    """A C string literal for [data]; octal escapes are always three digits,
    so a following digit can never extend them."""
    out = []
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def collect(paths):
    """Maps each distinct text (bytes) to the smallest escaped form of it."""
    texts = {}
    for path in paths:
        with open(path, "rb") as f:
            src = f.read()
        if b"KU_ERROR_TEXT" not in src:
            continue
        for m in MSG_RE.finditer(src):
            pieces = PIECE_RE.findall(m.group(1))
            raw = b"".join(pieces)
            # Each literal is unescaped alone: "\x41" "B" is not "\x41B".
            text = b"".join(unescape(p) for p in pieces)
            old = texts.get(text)
            if old is None or raw < old:
                texts[text] = raw
    return texts


def char_encodable(cp):
    return cp < 256 and cp != QSTR_ESCAPE and not WORD_BASE <= cp < WORD_BASE + MAX_WORDS


def word_char(ch):
    # Word bytes are emitted as characters one by one, so they must be ASCII.
    return ch < "\x80" and ch != "\x00"


# ---------------------------------------------------------------------------
# Splitting a message into the pieces the dictionary may cover.

def qstr_spans(text, qstr_index):
    """(start, end, n) of every whole identifier that is a build-time qstr."""
    spans = []
    for m in IDENT_RE.finditer(text):
        n = qstr_index.get(m.group(0))
        if n is not None:
            spans.append((m.start(), m.end(), n))
    return spans


def residual_segments(text, spans, escape_min_len):
    """The runs of [text] outside the qstr escapes expected to be taken,
    split where a character cannot be part of a word."""
    segs = []
    pos = 0
    for start, end, _ in spans:
        if end - start >= escape_min_len:
            segs.append(text[pos:start])
            pos = end
    segs.append(text[pos:])
    out = []
    for s in segs:
        run = []
        for ch in s:
            if word_char(ch):
                run.append(ch)
            else:
                if len(run) >= MIN_WORD_LEN:
                    out.append("".join(run))
                run = []
        if len(run) >= MIN_WORD_LEN:
            out.append("".join(run))
    return out


# ---------------------------------------------------------------------------
# The dictionary.

def choose_words(segments, char_bits, max_words):
    """Greedy dictionary by estimated bits saved, evaluated lazily.

    Every substring of length 2..11 is counted once. A candidate's stored
    gain is an upper bound of its gain now: choosing a word removes its
    occurrences from the residual text, which can only lower the count of
    any other candidate. So the heap's top is re-evaluated against the
    residual text (one C-level str.count) and accepted when it still beats
    the next stored bound; each choice costs a few evaluations, not a pass
    over every candidate.
    """
    counts = {}
    get = counts.get
    for s in segments:
        n = len(s)
        for length in range(MIN_WORD_LEN, min(MAX_WORD_LEN, n) + 1):
            for i in range(n - length + 1):
                w = s[i:i + length]
                counts[w] = get(w, 0) + 1

    # One string of the residual text; NUL separates segments and replaces
    # chosen words, and no word contains it.
    residual = "\x00".join(segments)
    total_syms = max(1, len(residual))

    def gain(w, count):
        if count < 2:
            return 0.0
        plain = sum(char_bits.get(c, 8.0) for c in w)
        word_bits = math.log2(total_syms / count) + 1.0
        return count * (plain - word_bits) - 8.0 * len(w)

    heap = []
    for w, c in counts.items():
        g = gain(w, c)
        if g > 0:
            heap.append((-g, w))
    heapq.heapify(heap)

    words = []
    total = 0
    while heap and len(words) < max_words:
        neg_g, w = heapq.heappop(heap)
        if total + len(w) > WORDS_SIZE:
            continue
        g = gain(w, residual.count(w))
        if g <= 0:
            continue
        if heap and g < -heap[0][0]:
            heapq.heappush(heap, (-g, w))
            continue
        words.append(w)
        total += len(w)
        residual = residual.replace(w, "\x00")
    words.sort(key=lambda w: (len(w), w))
    return words


# ---------------------------------------------------------------------------
# Tokenising with the least estimated bits.

def tokenize(text, spans, word_index, word_lens, word_starts, cost):
    """Symbols of [text] as (symbol, qstr or None), cheapest by [cost]."""
    n = len(text)
    inf = float("inf")
    best = [inf] * (n + 1)
    choice = [None] * (n + 1)
    best[n] = 0.0
    q_at = {}
    for start, end, q in spans:
        q_at[start] = (end, q)
    esc_cost = cost(QSTR_ESCAPE) + QSTR_BITS
    for i in range(n - 1, -1, -1):
        b = inf
        ch = None
        cp = ord(text[i])
        if char_encodable(cp):
            b = cost(cp) + best[i + 1]
            ch = (i + 1, cp, None)
        if text[i:i + MIN_WORD_LEN] in word_starts:
            for length in word_lens:
                if i + length > n:
                    break
                k = word_index.get(text[i:i + length])
                if k is not None:
                    c = cost(WORD_BASE + k) + best[i + length]
                    if c < b:
                        b, ch = c, (i + length, WORD_BASE + k, None)
        q = q_at.get(i)
        if q is not None:
            c = esc_cost + best[q[0]]
            if c < b:
                b, ch = c, (q[0], QSTR_ESCAPE, q[1] - 1)
        if ch is None:
            fail("character U+%04X of %r cannot be encoded" % (cp, text))
        best[i] = b
        choice[i] = ch
    syms = []
    i = 0
    while i < n:
        nxt, sym, arg = choice[i]
        syms.append((sym, arg))
        i = nxt
    return syms


# ---------------------------------------------------------------------------
# The code.

def huffman_lengths(freqs):
    """Code lengths, MIN_CODE_BITS..MAX_CODE_BITS, for the symbols of [freqs]."""
    freqs = dict(freqs)
    while True:
        heap = [(f, i, [s]) for i, (s, f) in enumerate(sorted(freqs.items()))]
        heapq.heapify(heap)
        depth = dict.fromkeys(freqs, 0)
        counter = len(heap)
        while len(heap) > 1:
            f1, _, a = heapq.heappop(heap)
            f2, _, b = heapq.heappop(heap)
            for s in a:
                depth[s] += 1
            for s in b:
                depth[s] += 1
            a.extend(b)
            heapq.heappush(heap, (f1 + f2, counter, a))
            counter += 1
        # A one-bit code (or the lone symbol's empty one) becomes two bits:
        # lengthening a code keeps the set prefix-free.
        depth = {s: max(MIN_CODE_BITS, d) for s, d in depth.items()}
        if max(depth.values()) <= MAX_CODE_BITS:
            return depth
        # Flattening the weights shortens the deepest codes; all weights 1
        # give a balanced tree of 8 bits for 171 symbols.
        freqs = {s: (f + 1) // 2 for s, f in freqs.items()}


def canonical_codes(lengths):
    """Codes in the canonical order the decoder assumes: by length, and
    consecutive values within a length."""
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    codes = {}
    code = 0
    prev_len = lengths[order[0]]
    for s in order:
        code <<= lengths[s] - prev_len
        prev_len = lengths[s]
        codes[s] = (code, lengths[s])
        code += 1
    return order, codes


def encode(syms, codes):
    acc = 0
    nbits = 0
    for sym, arg in syms:
        code, n = codes[sym]
        acc = (acc << n) | code
        nbits += n
        if sym == QSTR_ESCAPE:
            acc = (acc << QSTR_BITS) | arg
            nbits += QSTR_BITS
    pad = -nbits % 8
    acc <<= pad
    return acc.to_bytes((nbits + pad) // 8, "big")


# ---------------------------------------------------------------------------
# The decoder's algorithm, run on every message before anything is written.

def word_table(wlencount, words_blob):
    table = []
    pos = 0
    for j, count in enumerate(wlencount):
        length = j + MIN_WORD_LEN
        for _ in range(count):
            table.append(words_blob[pos:pos + length])
            pos += length
    return table


def verify(data_len, tail, expected, lengths, values, words, qstr_list):
    out = bytearray()
    byte_i = 0
    mask = 0x80

    def bit():
        nonlocal byte_i, mask
        b = 1 if tail[byte_i] & mask else 0
        mask >>= 1
        if mask == 0:
            mask = 0x80
            byte_i += 1
        return b

    while len(out) < data_len:
        code = limit = base = k = 0
        while True:
            code = code * 2 + bit()
            k += 1
            if code < limit:
                break
            limit = limit * 2 + lengths[k]
            base += lengths[k]
        sym = values[base - limit + code]
        if sym == QSTR_ESCAPE:
            n = 0
            for _ in range(QSTR_BITS):
                n = n * 2 + bit()
            out += qstr_list[n + 1].encode("utf-8", "surrogateescape")
        elif WORD_BASE <= sym < WORD_BASE + MAX_WORDS:
            out += words[sym - WORD_BASE]
        else:
            out += chr(sym).encode("utf-8")
    if bytes(out) != expected:
        fail("internal error: %r decodes as %r" % (expected, bytes(out)))


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def c_bytes(data):
    return ", ".join(map(str, data))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sources", required=True)
    ap.add_argument("--qstrs", required=True, help="JSON list of qstr texts by number")
    ap.add_argument("--header", required=True)
    args = ap.parse_args()

    with open(args.sources, encoding="utf-8") as f:
        paths = [line.strip() for line in f if line.strip()]
    found = collect(paths)
    ordered = sorted(found.items(), key=lambda item: item[1])
    texts_b = [t for t, _ in ordered]
    texts = []
    for t in texts_b:
        if len(t) > MAX_MSG_LEN:
            fail("message longer than %d bytes: %r" % (MAX_MSG_LEN, t))
        try:
            texts.append(t.decode("utf-8"))
        except UnicodeDecodeError:
            fail("message is not UTF-8: %r" % t)

    with open(args.qstrs, encoding="utf-8") as f:
        qstr_list = json.load(f)
    # Only qstrs 1..2048 fit the 11-bit escape.
    qstr_index = {}
    for n, s in enumerate(qstr_list[1:(1 << QSTR_BITS) + 1], start=1):
        if IDENT_RE.fullmatch(s):
            qstr_index.setdefault(s, n)

    spans = [qstr_spans(t, qstr_index) for t in texts]

    # Character statistics give the first cost estimates.
    char_freq = {}
    for t in texts:
        for ch in t:
            char_freq[ch] = char_freq.get(ch, 0) + 1
    n_chars = max(1, sum(char_freq.values()))
    char_bits = {ch: math.log2(n_chars / f) for ch, f in char_freq.items()}
    # An escape costs its code and 11 bits; a name shorter than this is
    # cheaper spelled out, so it stays in the text the dictionary sees.
    escape_min_len = 4

    segments = []
    for t, sp in zip(texts, spans):
        segments.extend(residual_segments(t, sp, escape_min_len))
    # Every symbol needs a slot in `values`: the words get what the
    # characters and the escape leave.
    max_words = min(MAX_WORDS, VALUES_SIZE - 1 - len(char_freq))
    words = choose_words(segments, char_bits, max_words)
    word_index = {w: k for k, w in enumerate(words)}
    word_lens = sorted({len(w) for w in words})
    word_starts = {w[:MIN_WORD_LEN] for w in words}

    # Two rounds: tokenise with estimated costs, build the code, tokenise
    # again with the code's own lengths.
    def est_cost(sym):
        if sym == QSTR_ESCAPE:
            return 6.0
        if sym >= WORD_BASE and sym < WORD_BASE + MAX_WORDS:
            return 7.0
        return char_bits.get(chr(sym), 9.0)

    cost = est_cost
    for _ in range(2):
        tokenized = [tokenize(t, sp, word_index, word_lens, word_starts, cost)
                     for t, sp in zip(texts, spans)]
        freqs = {}
        for syms in tokenized:
            for sym, _ in syms:
                freqs[sym] = freqs.get(sym, 0) + 1
        # The escape always has a code, so the tables can name any interned
        # string (and the decoder's escape path can be tested in any build).
        freqs.setdefault(QSTR_ESCAPE, 1)
        lengths = huffman_lengths(freqs)
        cost = lambda sym, lengths=lengths: lengths.get(sym, MAX_CODE_BITS + 1)

    # A word no message ended up using would only waste its bytes; drop
    # unused words and renumber (the tokenisation stays valid: the words it
    # uses keep their text).
    used = sorted({sym - WORD_BASE for syms in tokenized for sym, _ in syms
                   if WORD_BASE <= sym < WORD_BASE + MAX_WORDS})
    if len(used) != len(words):
        renumber = {old: new for new, old in enumerate(used)}
        words = [words[k] for k in used]
        tokenized = [[(WORD_BASE + renumber[s - WORD_BASE], a)
                      if WORD_BASE <= s < WORD_BASE + MAX_WORDS else (s, a) for s, a in syms]
                     for syms in tokenized]
        lengths = {(WORD_BASE + renumber[s - WORD_BASE]
                    if WORD_BASE <= s < WORD_BASE + MAX_WORDS else s): l
                   for s, l in lengths.items()}

    order, codes = canonical_codes(lengths)
    if len(order) > VALUES_SIZE:
        fail("too many distinct symbols (%d > %d)" % (len(order), VALUES_SIZE))

    len_counts = [0] * LENGTHS_SIZE
    for s in order:
        len_counts[lengths[s] - 1] += 1
    wlencount = [0] * WLENCOUNT_SIZE
    for w in words:
        wlencount[len(w) - MIN_WORD_LEN] += 1
    words_blob = "".join(words).encode("ascii")
    assert len(words) <= MAX_WORDS and len(words_blob) <= WORDS_SIZE
    values = order + [0] * (VALUES_SIZE - len(order))
    word_list = word_table(wlencount, words_blob)

    tails = []
    for t_b, syms in zip(texts_b, tokenized):
        tail = encode(syms, codes)
        verify(len(t_b), tail, t_b, len_counts, values, word_list, qstr_list)
        tails.append(tail)

    out = ["// Generated by tools/makecompressed.py. Do not edit.", "#pragma once", ""]
    for i in range(len(texts_b)):
        out.append("extern const compressed_string ku_msg_%d;" % i)
    for i, t_b in enumerate(texts_b):
        out.append("template <> inline constexpr ku_rom_error_text_t "
                   "ku_compressed_msg<ku_fixed_string(%s)> = &ku_msg_%d;" % (c_literal(t_b), i))
    out.append("")
    # The tables are static, so the unit test may have its own copy; the
    # message objects exist once, in the file that defines KU_COMPRESSED_DATA.
    out.append("#if defined(KU_COMPRESSED_DATA) || defined(KU_COMPRESSED_TEST_TABLE)")
    out.append("static const uint8_t ku_compress_lengths[%d] = {%s};"
               % (LENGTHS_SIZE, c_bytes(len_counts)))
    out.append("static const uint8_t ku_compress_values[%d] = {%s};"
               % (VALUES_SIZE, c_bytes(values)))
    out.append("static const uint8_t ku_compress_wlencount[%d] = {%s};"
               % (WLENCOUNT_SIZE, c_bytes(wlencount)))
    out.append("static const uint8_t ku_compress_words[%d] = {%s};"
               % (WORDS_SIZE, c_bytes(list(words_blob) + [0] * (WORDS_SIZE - len(words_blob)))))
    out.append("#endif")
    out.append("#ifdef KU_COMPRESSED_DATA")
    for i, (t_b, tail) in enumerate(zip(texts_b, tails)):
        out.append("const compressed_string ku_msg_%d = {%d, {%s}};" % (i, len(t_b), c_bytes(tail)))
    out.append("#endif")
    out.append("")
    # For the unit test only: every message with its plain text.
    out.append("#ifdef KU_COMPRESSED_TEST_TABLE")
    out.append("struct ku_compressed_test_entry_t {")
    out.append("    ku_rom_error_text_t msg;")
    out.append("    const char *text;")
    out.append("    size_t len;")
    out.append("};")
    out.append("static const ku_compressed_test_entry_t ku_compressed_test_table[] = {")
    for i, t_b in enumerate(texts_b):
        out.append("    {&ku_msg_%d, %s, %d}," % (i, c_literal(t_b), len(t_b)))
    out.append("    {nullptr, nullptr, 0},")
    out.append("};")
    out.append("#endif")
    write_if_changed(args.header, "\n".join(out) + "\n")


if __name__ == "__main__":
    main()
