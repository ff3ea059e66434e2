# Texts longer than any interned name, built in different ways, as dict keys
# and set members and through hash(): equal texts meet, unequal ones do not.
a = "x" * 300
b = "x" * 299 + "x"
c = "".join(["x"] * 300)
d = ("y" + "x" * 300)[1:]
e = "x" * 299 + "y"
print(a == b == c == d, a == e, hash(a) == hash(b) == hash(c) == hash(d))
table = {a: 1}
table[b] = table.get(b, 0) + 1
table[e] = 5
print(len(table), table[c], table[d], table[e], c in table, ("x" * 301) in table)
members = {a, e}
print(len(members), b in members, d in members, "z" * 300 in members)
members.add(c)
members.discard(d)
print(len(members), e in members)
raw = b"q" * 400
print({raw: 1}.get(b"q" * 400), hash(raw) == hash(bytes(bytearray(raw))))
print({a.encode(): 2}[b.encode()], str(a.encode(), "utf-8") == a)
