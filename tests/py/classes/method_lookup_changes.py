# Method lookups on built-in types and on classes derived from them, before
# and after a class gains or loses a method: a lookup always sees the class
# as it is now.
class L(list):
    pass


l = L()
l.append(1)
print(l, [].append is not None)
L.append = lambda self, x: print("own append", x)
l.append(2)
print(l)
del L.append
l.append(3)
print(l)


class S(str):
    def upper(self):
        return "own upper"


s = S("abc")
print(s.upper(), "abc".upper(), s.lower(), s.count("b"))
S.lower = lambda self: "own lower"
print(s.lower(), "ABC".lower())

# Many types and names in turn, so that remembered lookups are replaced.
values = [[1, 2], (1, 2), {1: 2}, {1, 2}, "ab", b"ab", bytearray(b"ab"), 5]
for _ in range(3):
    for v in values:
        names = [n for n in ("count", "index", "get", "keys", "add", "upper", "decode",
                             "append", "bit_length")
                 if hasattr(v, n)]
        print(type(v).__name__, names)
