# Lists and slicing: every permutation by Heap's algorithm, and the
# fannkuch flip count over them.
def fannkuch(n):
    perm = list(range(n))
    count = [0] * n
    max_flips = 0
    checksum = 0
    sign = 1
    index = 0

    def flips(p):
        p = p[:]
        k = p[0]
        f = 0
        while k:
            p[:k + 1] = p[k::-1]
            f += 1
            k = p[0]
        return f

    f = flips(perm)
    max_flips = f
    checksum += f
    i = 0
    while i < n:
        if count[i] < i:
            if i % 2 == 0:
                perm[0], perm[i] = perm[i], perm[0]
            else:
                perm[count[i]], perm[i] = perm[i], perm[count[i]]
            index += 1
            sign = -sign
            f = flips(perm)
            if f > max_flips:
                max_flips = f
            checksum += sign * f
            count[i] += 1
            i = 0
        else:
            count[i] = 0
            i += 1
    return index + 1, max_flips, checksum


result = fannkuch(9)
assert result[0] == 362880, result
assert result[1] == 30, result
print(result)
