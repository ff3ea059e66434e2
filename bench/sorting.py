# Sorting lists of ints and of tuples with keys.
def run(n):
    seed = 12345
    values = []
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        values.append(seed % 100000)
    a = sorted(values)
    b = sorted(((v % 100, v) for v in values), key=lambda t: t[1], reverse=True)
    return a[0], a[-1], a[n // 2], b[0][1], b[-1][1]


result = run(3000)
assert result == (16, 99992, 49988, 99992, 16), result
print(result)
