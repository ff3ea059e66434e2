# File operations through open() and file objects, one line of output per
# case. Every case uses files of its own in the current folder, which starts
# empty but for this program. Errors print as the exception's type and, for
# OSError, its errno: never the message text, which differs between
# implementations. Only behaviour that the board shares with CPython is here.


def put(name, data, mode="w"):
    with open(name, mode) as f:
        return f.write(data)


def get(name, mode="r"):
    with open(name, mode) as f:
        return f.read()


def case_write_read_text():
    n = put("t1.txt", "hello\nworld\n")
    return n, get("t1.txt")


def case_write_read_binary():
    n = put("b1.bin", b"\x00\x01\xfe\xffdata", "wb")
    return n, get("b1.bin", "rb")


def case_explicit_t_mode():
    put("t2.txt", "plain", "wt")
    return get("t2.txt", "rt")


def case_unicode_text():
    put("u1.txt", "h\u00e9llo \u00fcn\u00efc\u00f6de \u20ac\n")
    return get("u1.txt"), get("u1.txt", "rb")


def case_partial_reads_text():
    put("p1.txt", "abcdefghij")
    with open("p1.txt") as f:
        return f.read(3), f.read(0), f.read(4), f.read(100), f.read(), f.read(5)


def case_partial_reads_binary():
    put("p2.bin", b"0123456789", "wb")
    with open("p2.bin", "rb") as f:
        return f.read(1), f.read(2), f.tell(), f.read(), f.tell(), f.read(1)


def case_truncate_by_w():
    put("tr.txt", "a long first content\n" * 10)
    put("tr.txt", "short")
    return get("tr.txt")


def case_append():
    put("ap.txt", "one\n")
    put("ap.txt", "two\n", "a")
    with open("ap.txt", "a") as f:
        pos = f.tell()
        f.write("three\n")
    return pos, get("ap.txt")


def case_append_creates():
    put("apn.bin", b"new", "ab")
    return get("apn.bin", "rb")


def case_append_plus():
    put("ap2.txt", "start-")
    with open("ap2.txt", "a+") as f:
        at_end = f.read()
        f.write("end")
        f.seek(0)
        return at_end, f.read()


def case_append_plus_binary():
    put("ap3.bin", b"12", "wb")
    with open("ap3.bin", "a+b") as f:
        f.write(b"34")
        return f.tell(), f.seek(0), f.read()


def case_append_ignores_seek():
    # In every append mode a write goes to the end, whatever the position;
    # the position is then the end. (CPython's binary files report a
    # position inside their buffer until it is flushed: flushed first.)
    out = []
    for mode, data in (("a", "Q"), ("ab", b"Q"), ("a+", "Q"), ("ab+", b"Q"), ("at", "Q"), ("a+t", "Q")):
        name = "as_%s.bin" % mode.replace("+", "p")
        put(name, b"hello", "wb")
        with open(name, mode) as f:
            f.write(data * 2)
            f.seek(0)
            f.write(data)
            f.flush()
            pos = f.tell()
            f.seek(1)
            f.write(data)
            f.flush()
            out.append((mode, pos, f.tell()))
        out.append(get(name, "rb"))
    return out


def case_append_plus_reads_where_seeked():
    put("ar.bin", b"abcdef", "wb")
    with open("ar.bin", "ab+") as f:
        f.seek(2)
        first = f.read(2)
        f.write(b"XY")
        f.flush()
        after = f.tell()
        f.seek(3)
        return first, after, f.read()


def case_nul_in_path():
    put("nul", "kept")
    out = []
    for mode in ("r", "w", "a", "x", "r+", "wb"):
        try:
            open("nul\x00tail", mode)
            out.append((mode, "opened"))
        except ValueError as e:
            out.append((mode, str(e)))
    return out, get("nul")


def case_dropped_writers():
    # Files dropped without close(), then the same file opened again.
    open("dw.txt", "w").write("one,")
    open("dw.txt", "a").write("two,")
    open("dw.txt", "r+").write("ONE")
    with open("dw.txt") as f:
        seen = f.read()
    open("dw.txt", "a").write("three")
    return seen, get("dw.txt")


def case_exclusive_new():
    n = put("x1.txt", "fresh", "x")
    return n, get("x1.txt")


def case_exclusive_existing():
    put("x2.txt", "here")
    put("x2.txt", "again", "x")


def case_exclusive_binary_plus():
    with open("x3.bin", "xb+") as f:
        f.write(b"xyz")
        f.seek(1)
        return f.read()


def case_read_plus_overwrites():
    put("rp.txt", "0123456789")
    with open("rp.txt", "r+") as f:
        head = f.read(4)
        f.seek(4)
        f.write("AB")
        rest = f.read()
    return head, rest, get("rp.txt")


def case_read_plus_binary():
    put("rp2.bin", b"abcdef", "wb")
    with open("rp2.bin", "r+b") as f:
        f.write(b"XY")
        rest = f.read()
    # Another handle sees what a handle wrote once it is flushed or closed.
    return rest, get("rp2.bin", "rb")


def case_write_plus():
    with open("wp.txt", "w+") as f:
        f.write("abc")
        after_write = f.read()
        f.seek(0)
        return after_write, f.read()


def case_write_plus_binary():
    put("wp2.bin", b"old content", "wb")
    with open("wp2.bin", "w+b") as f:
        before = f.read()
        f.write(b"new")
        f.seek(0)
        return before, f.read()


def case_seek_tell_binary():
    put("s1.bin", b"0123456789", "wb")
    with open("s1.bin", "rb") as f:
        out = [f.seek(0, 2), f.tell()]
        out.append(f.seek(-3, 2))
        out.append(f.read(1))
        out.append(f.seek(2, 1))
        out.append(f.seek(-4, 1))
        out.append(f.read(2))
        out.append(f.seek(3))
        out.append(f.read(1))
        out.append(f.seek(0, 1))
        return out


def case_seek_tell_text():
    put("s2.txt", "line one\nline two\n")
    with open("s2.txt") as f:
        first = f.readline()
        pos = f.tell()
        rest = f.read()
        f.seek(pos)
        again = f.read()
        return first, pos, rest == again, f.seek(0, 2), f.seek(0), f.read(4)


def case_seek_then_write_extends():
    put("s3.bin", b"abc", "wb")
    with open("s3.bin", "r+b") as f:
        f.seek(0, 2)
        f.write(b"def")
        f.seek(-5, 2)
        f.write(b"Z")
    return get("s3.bin", "rb")


def case_negative_absolute_seek():
    put("s4.bin", b"abc", "wb")
    with open("s4.bin", "rb") as f:
        f.seek(-1)


def case_readline_text():
    put("rl.txt", "first\nsecond\n\nlast")
    with open("rl.txt") as f:
        return [f.readline() for _ in range(6)]


def case_readline_limit():
    put("rl2.txt", "abcdef\nxy\n")
    with open("rl2.txt") as f:
        return f.readline(3), f.readline(10), f.readline(1), f.readline()


def case_readline_binary():
    put("rl3.bin", b"a\nbb\nccc", "wb")
    with open("rl3.bin", "rb") as f:
        return f.readline(), f.readline(), f.readline(), f.readline()


def case_readlines():
    put("rls.txt", "1\n22\n333\n")
    with open("rls.txt") as f:
        head = f.readline()
        return head, f.readlines(), f.readlines()


def case_readlines_binary():
    put("rls2.bin", b"x\ny\n", "wb")
    with open("rls2.bin", "rb") as f:
        return f.readlines()


def case_iteration():
    put("it.txt", "alpha\nbeta\ngamma")
    with open("it.txt") as f:
        return [line for line in f]


def case_iteration_binary():
    put("it2.bin", b"1\n2\n", "wb")
    with open("it2.bin", "rb") as f:
        return list(f)


def case_readinto():
    put("ri.bin", b"abcdefgh", "wb")
    buf = bytearray(5)
    with open("ri.bin", "rb") as f:
        n1 = f.readinto(buf)
        first = bytes(buf)
        n2 = f.readinto(buf)
        return n1, first, n2, bytes(buf[:n2]), f.readinto(buf)


def case_empty_file():
    put("em.txt", "")
    with open("em.txt") as f:
        return f.read(), f.readline(), f.readlines(), list(f)


def case_large_file():
    # Spans many blocks: every chunk read back in pieces of a different size.
    data = bytes(range(256)) * 40 + b"tail"
    n = put("big.bin", data, "wb")
    parts = []
    with open("big.bin", "rb") as f:
        while True:
            chunk = f.read(777)
            if not chunk:
                break
            parts.append(len(chunk))
    return n, parts, get("big.bin", "rb") == data


def case_many_small_writes():
    with open("ms.txt", "w") as f:
        for i in range(200):
            f.write("%d," % i)
    text = get("ms.txt")
    return len(text), text[:20], text[-20:]


def case_flush_then_read():
    with open("fl.txt", "w") as f:
        f.write("flushed")
        f.flush()
        seen = get("fl.txt")
    return seen


def case_close_twice():
    f = open("ct.txt", "w")
    f.write("x")
    f.close()
    f.close()
    return get("ct.txt")


def case_missing_file():
    open("no_such_file.txt")


def case_missing_file_read_plus():
    open("no_such_file.txt", "r+")


def case_missing_folder():
    open("no_such_folder/new.txt", "w")


def case_subfolder_path():
    # A folder that holds nothing yet cannot be made through open().
    open("deeper/still/x.txt", "x")


def case_invalid_modes():
    out = []
    for mode in ("rw", "rbt", "r++", "rq", "", "wa", "bb", "t"):
        try:
            open("t1.txt", mode)
            out.append((mode, "opened"))
        except ValueError:
            out.append((mode, "ValueError"))
    return out


def case_valid_unusual_modes():
    put("vm.txt", "valid")
    out = []
    for mode in ("rt+", "+r", "br", "tr"):
        with open("vm.txt", mode) as f:
            out.append((mode, f.read()))
    return out


def case_with_returns_file():
    f = open("wr.txt", "w")
    with f as g:
        same = g is f
        g.write("ok")
    return same, get("wr.txt")


CASES = [(name, fn) for name, fn in sorted(globals().items()) if name.startswith("case_")]

for name, fn in CASES:
    try:
        result = fn()
    except OSError as e:
        result = "OSError %r" % (e.args[0],)
    except ValueError:
        result = "ValueError"
    print(name[5:], repr(result))
