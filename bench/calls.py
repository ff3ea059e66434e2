# Function calls with positional and keyword arguments and defaults.
def add(a, b, c=1):
    return a + b + c


def run(n):
    total = 0
    for i in range(n):
        total = add(total, i, c=2) % 1000003
    return total


result = run(1000000)
expected = 0
for i in range(1000000):
    expected = (expected + i + 2) % 1000003
assert result == expected, result
print(result)
