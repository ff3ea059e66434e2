# Sorting: lists of integers and of tuples with a key and reverse, in
# rounds over fresh pseudo-random data.
def run(rounds, n):
    seed = 12345
    check = 0
    for _ in range(rounds):
        values = []
        for _ in range(n):
            seed = (seed * 1103515245 + 12345) % 2147483648
            values.append(seed % 100000)
        a = sorted(values)
        b = sorted(((v % 100, v) for v in values), key=lambda t: t[1], reverse=True)
        values.sort(key=lambda v: -v)
        check = (check + a[0] + a[-1] + a[n // 2] + b[0][1] + b[-1][1] + values[n // 3]) % 1000003
    return check


result = run(120, 4000)
assert result == 12478, result
print(result)
