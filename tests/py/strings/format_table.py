# str.format, printf-style % and format specs over tables of int and str values.
vals = [0, 7, -7, 255, -255, 2**31, -2**40, 10**20]
specs = ["", "d", "5d", "<6d", "^7d", ">8", "+d", " d", "-d", "x", "X", "#x", "#X", "o", "#o", "b", "#b", "08d", "+08d",
         "#010x", ",", ",d", "d", "=+10", "*^12", "0>6", "d", "#b"]
for v in vals:
    print(v, [("{:" + s + "}").format(v) for s in specs])
svals = ["", "a", "héllo", "longer text"]
sspecs = ["", "s", "5", "<5", ">5", "^5", "*^9", ".2", "8.3", "-<4", "1"]
for v in svals:
    print(repr(v), [("{:" + s + "}").format(v) for s in sspecs])
pvals = [(0,), (42,), (-42,), (2**40,), ("s",)]
pspecs = ["%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%x", "%#x", "%X", "%o", "%#o", "%s", "%r", "%10s", "%-10s|", "%.1s", "%s"]
for v in pvals:
    row = []
    for s in pspecs:
        try:
            row.append(s % v)
        except TypeError:
            row.append("TypeError")
    print(v, row)
print("{0}-{0}-{1}".format("a", 2), "{a}{b}{a}".format(a=1, b=2), "{:>{w}}|{:<{w}}|".format("x", "y", w=3))
print("{!r:^10}|{!s:>4}".format("q", 12), "{0!r}".format([1, "a"]), "{}".format(None), "{:}".format(True))
print("%s %s" % (True, None), "%d" % True, "%5s|%-5s|" % (True, None), "%%d" % ())
print("%(a)s %(b)r %(a)5s" % {"a": "A", "b": "B"}, "%c%c" % (72, "i"), "%3d%%" % 50)
