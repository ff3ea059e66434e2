# bytes: construction, indexing and slicing, operators, methods, hex, and conversions to and from text and ints.
for b in [b"", b"abc", bytes(3), bytes([0, 65, 255]), bytes(range(5)), "é".encode(), bytes("hi", "utf-8"), b"\x00\xff"]:
    print(b, len(b), list(b))
b = b"hello world"
print(b[0], b[-1], b[1:4], b[:0], b[6:], b[-5:], b"ll" in b, 104 in b, b.find(b"o"), b.rfind(b"o"))
print(b + b"!", b * 2, b"-" * 3, b == b"hello world", b < b"help", b"a" < b"b", b"ab" > b"a", b != b"x")
print(b.upper(), b.split(), b.split(b"o"), b.replace(b"l", b"L"), b.startswith(b"he"), b.endswith(b"ld"),
      b.count(b"l"), b.index(b"w"), b.strip(b"hd"), b" x ".strip(), b"a,b".partition(b","), b"-".join([b"a", b"b"]))
print(b.decode(), b"caf\xc3\xa9".decode("utf-8"), str(b"x", "utf-8"), b.hex(), bytes.fromhex("00ff10"), b"AB".lower())
print(b"abc".isalpha(), b"123".isdigit(), b" ".isspace(), b"AB".isupper(), b"ab".islower(), b"x\ny".splitlines())
print(int.from_bytes(b"\x12\x34", "big"), int.from_bytes(b"\x12\x34", "little"), (0x1234).to_bytes(2, "big"),
      (65535).to_bytes(2, "little"), int.from_bytes(bytes(8) + b"\x01", "big"), (2**40).to_bytes(6, "big"))
for bad in [lambda: bytes([256]), lambda: bytes([-1]), lambda: bytes("s"), lambda: b"ab"[5],
            lambda: bytes(-1), lambda: (256).to_bytes(1, "big")]:
    try:
        bad()
        print("no error")
    except (ValueError, TypeError, IndexError, OverflowError) as e:
        print(type(e).__name__)
print([x for x in b"AZ"], sorted(b"cab"), bytes(reversed(b"abc")), max(b"az"), sum(b"\x01\x02"))
print(hash(b"ab") == hash(b"ab"), {b"k": 1}[b"k"], b"%d-%s" % (5, b"x"), repr(b"'\""), repr(b"\t\r\\"))
ba = bytearray(b"abc")
ba[0] = 65
ba.append(68)
ba.extend(b"EF")
print(ba, len(ba), ba[1], bytes(ba), ba == b"AbcDEF", ba.decode(), list(ba[2:4]))
ba[1:3] = b"xyz"
ba[0:1] = b""
print(ba, bytearray(3), bytearray([1, 2]), bytearray("é", "utf-8"))
