# Products, remainders, quotients and comparisons of small ints around the
# edges where a result stops fitting in the word, in the plain and the
# augmented forms.
vals = [0, 1, -1, 2, -2, 3, 7, -7, 1000003, -1000003, 32767, 32768, 46340, 46341, -46341,
        2**30 - 1, -2**30, 2**29, -2**29 - 1, 12345678]
for a in vals:
    row = []
    for b in vals:
        row.append((a * b, a == b, a != b, a < b))
        if b:
            row.append((a % b, a // b))
        t = a
        t *= b
        row.append(t)
        if b:
            t = a
            t %= b
            row.append(t)
    print(a, row)
