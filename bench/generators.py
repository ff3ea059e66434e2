# Generators: pipelines of generator functions and expressions, yield from.
def naturals(n):
    i = 0
    while i < n:
        yield i
        i += 1


def evens(src):
    for x in src:
        if x % 2 == 0:
            yield x


def squares(src):
    for x in src:
        yield x * x


def chained(n):
    yield from naturals(n)
    yield from naturals(n // 2)


def run(n):
    total = 0
    for v in squares(evens(naturals(n))):
        total = (total + v) % 1000003
    total += sum(x for x in chained(n) if x % 3 == 0) % 1000003
    return total


def expected(n):
    total = 0
    for i in range(0, n, 2):
        total = (total + i * i) % 1000003
    s = sum(i for i in range(n) if i % 3 == 0) + sum(i for i in range(n // 2) if i % 3 == 0)
    return total + s % 1000003


N = 2000000
result = run(N)
assert result == expected(N), result
print(result)
