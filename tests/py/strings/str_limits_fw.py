# .exp: the board's str: center puts an odd pad's extra space on the right, slices take no step,
# a small method set, and f-string fields end at the first ':' outside brackets
for s, w in [("abcd", 7), ("a", 4), ("abc", 6)]:
    print(repr(s.center(w)))
for name in ["ljust", "rjust", "zfill", "title", "swapcase", "capitalize", "casefold", "expandtabs", "isalnum"]:
    print(name, hasattr("", name))
try:
    print("abcdef"[::2])
except NotImplementedError as e:
    print("NotImplementedError", e.args[0])
print("abcdef"[1:4:1], "abcdef"[4:1])
try:
    exec("print(f'{(lambda: 1)()}')")
except SyntaxError as e:
    print("SyntaxError", e.args[0])
n = 3
print(f"{n=}", f"{[n] * 2=}", f"{n!r:>4}")
