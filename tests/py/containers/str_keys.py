# Dict and set lookups with str keys built at run time in every way: concatenation, slicing, decoding, formatting.
d = {"abc": 1, "key_%d" % 5: 2, "é€": 3, "": 4, "x" * 40: 5}
probes = ["ab" + "c", "".join(["a", "b", "c"]), "xabcx"[1:4], str(b"abc", "utf-8"), b"abc".decode(), "%s" % "abc",
          "{}".format("abc"), f"{'ab'}c", "ABC".lower(), "key_5", "key_" + str(5), "é" + "€", "é€é€"[:2], "", "abc"[3:],
          "x" * 40, "".join("x" for _ in range(40)), "xx" * 20, "abc".strip(), " abc ".strip(), "abc".replace("", ""),
          repr("abc")[1:-1], chr(97) + chr(98) + chr(99), "a b c".replace(" ", ""), "cba"[2] + "cba"[1] + "cba"[0]]
for p in probes:
    print(repr(p), d.get(p), p in d, hash(p) == hash(p + ""), p == "abc")
s = set(probes)
print(len(s), sorted(s))
big = {}
for i in range(300):
    big["k" + str(i)] = i
print(all(big["k%d" % i] == i for i in range(300)), all(("k" + str(i)) in big for i in range(300)))
for i in range(0, 300, 2):
    del big["%s%d" % ("k", i)]
print(len(big), sorted(big.values())[:5], "k1" in big, "k2" in big)
