# .exp: bytearray items and slices cannot be deleted on the board; an empty slice store removes them instead
ba = bytearray(b"abcdef")
for src in ["del ba[0]", "del ba[1:3]"]:
    try:
        exec(src)
        print(src, ba)
    except TypeError as e:
        print(src, "TypeError", e.args[0])
ba[1:3] = b""
print(ba)
