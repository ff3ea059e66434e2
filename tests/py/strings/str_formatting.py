# printf-style %, str.format and f-strings on ints and strings, with widths, fills, signs and conversions.
for fmt, val in [("%d", 42), ("%5d", 42), ("%-5d|", 42), ("%05d", -42), ("%+d", 5), ("% d", 5), ("%x", 255),
                 ("%X", 255), ("%#x", 255), ("%o", 8), ("%#o", 8), ("%s", "str"), ("%10s|", "right"),
                 ("%-10s|", "left"), ("%.2s", "abcdef"), ("%r", "quote"), ("%c", 65), ("%c", "z"), ("%%", ()),
                 ("%d", 2**70), ("%x", -2**40), ("%5s", None), ("%s", [1, "a"]), ("%r", (1,)), ("%i", 7),
                 ("%*d", (6, 3)), ("%-*d|", (4, 9)), ("%.3d", 7), ("%u", 12)]:
    print(repr(fmt), repr(fmt % val))
print("%s and %s" % ("a", "b"), "%(x)s-%(y)d" % {"x": "X", "y": 3}, "%s" % ((1, 2),))
for bad in [("%d", "s"), ("%s %s", (1,)), ("%s", (1, 2)), ("%(k)s", {})]:
    try:
        print(bad[0] % bad[1])
    except (TypeError, KeyError, ValueError) as e:
        print("error", type(e).__name__)

for spec, val in [("{}", 5), ("{:5}", 5), ("{:<5}|", 5), ("{:^7}|", "mid"), ("{:>6}", "r"), ("{:*^9}", "st"),
                  ("{:05}", -3), ("{:+}", 3), ("{: }", 3), ("{:x}", 255), ("{:#X}", 255), ("{:b}", 10),
                  ("{:#b}", 10), ("{:o}", 64), ("{:#o}", 64), ("{:,}", 1234567), ("{:,}", -10**12), ("{:d}", 2**65),
                  ("{:c}", 97), ("{:s}", "s"), ("{!r}", "q"), ("{!s}", 5), ("{:=+8}", 42), ("{:0>4}", 7),
                  ("{:.3}", "abcdef"), ("{:10.2}|", "abc"), ("{:<}", "x"), ("{}", "")]:
    print(repr(spec), repr(spec.format(val)))
print("{0}{1}{0}".format("a", "b"), "{x}/{y}".format(x=1, y=2), "{{}}".format(),
      "{} {}".format(*"ab"), "{:{w}}|".format("v", w=4), "{0:>{1}}".format("n", 3))
for bad in ["{", "}", "{0}{}", "{:s}"]:
    try:
        print(bad.format(1, 2))
    except (ValueError, IndexError) as e:
        print("format error", type(e).__name__)

name, n, items = "world", 7, ["a", "b"]
print(f"hello {name}!", f"{n * 6}", f"{n:>5}|", f"{n:03d}", f"{name!r}", f"{items[1]}", f"{'nested'}",
      f"{{braces}}", f"{n:x}{n:b}", f"{len(items) + 1}", f"{name.upper()}", f"{n if n > 5 else 0}")
width = 6
print(f"{name:{width}}|", f"{'x':*^{width}}", f"{3}{4}", f"a{''}b", rf"\n{n}", f"{n}" f"{n}" "plain")
d = {"k": 2}
print(f"{d['k']}", f"{[i * 2 for i in range(3)]}", f'{"dq"}', f"{n,}")
print(str(5), str(-0), str("s"), str([1, 'a']), repr('it\'s'), repr("a\"b"), repr('both\'"'), repr("\n\t\\"))
print(repr("\x00\x1f\x7f"), repr("caf\u00e9"), str(b"bytes"), str(None), str(True))
print("a,b,,c".split(","), "  lots   of  space ".split(), "a b c".split(None, 1), "x".join("abc"),
      "k=v=w".partition("="), "k=v=w".rpartition("="), "nopart".partition("="), "a-b-c".rsplit("-", 1))
print("Hello World".lower(), "hw".upper(), "  pad ".strip(), "xxpadxx".strip("x"), "..a..".lstrip("."),
      "..a..".rstrip("."), "abc".center(9) + "|", "abc".center(2), "abcd".center(8) + "|", "\t x \n".strip())
print("hello".find("l"), "hello".rfind("l"), "hello".find("z"), "hello".index("e"), "hello".count("l"),
      "hello".startswith("he"), "hello".endswith(("lo", "x")), "hello".replace("l", "L"), "hello".replace("l", "", 1),
      "abcabc".find("c", 3), "abc".startswith("b", 1), "aaa".count("aa"), "".count(""), "ab".find(""))
print("123".isdigit(), "abc".isalpha(), "  ".isspace(), "ABC".isupper(), "abc".islower(), "a1".isalpha(),
      "".isdigit(), "Ab".isupper())
for s in ["", "a", "ab\ncd", "line1\nline2\n", "\n\n"]:
    print(repr(s), s.splitlines(), s.split("\n"))
