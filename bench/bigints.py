# Big integers: digits of pi by the spigot over arbitrary-precision
# integers, and a factorial checked by its digit sum.
def pi_digits(count):
    q, r, t, k, n, l = 1, 0, 1, 1, 3, 3
    out = []
    while len(out) < count:
        if 4 * q + r - t < n * t:
            out.append(n)
            q, r, n = 10 * q, 10 * (r - n * t), (10 * (3 * q + r)) // t - 10 * n
        else:
            q, r, t, k, n, l = q * k, (2 * q + r) * l, t * l, k + 1, (q * (7 * k + 2) + r * l) // (t * l), l + 2
    return out


digits = pi_digits(2500)
text = "".join(str(d) for d in digits)
assert text.startswith("31415926535897932384626433832795028841971693993751"), text[:50]
assert text.endswith("8174324112"), text[-10:]

f = 1
for i in range(2, 1500):
    f *= i
assert sum(int(c) for c in str(f)) == 16794, sum(int(c) for c in str(f))
print(text[-10:], len(str(f)))
