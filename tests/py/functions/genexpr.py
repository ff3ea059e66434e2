# Generator expressions: lazily evaluated generators over the iterator of
# their first iterable, which is taken when the expression is evaluated.
squares = (n * n for n in [1, 2, 3])
print(type(squares).__name__, next(squares), list(squares), list(squares))

data = [1, 2, 3]
g = (x + 1 for x in data)
data.append(4)  # the list iterator sees the new item
print(list(g))

print(sum(x for x in [1, 2, 3, 4] if x % 2 == 0))
print(list((a, b) for a in "ab" for b in [1, 2]))


def scale(k):
    return list(x * k for x in [1, 2, 3])


print(scale(10))
try:
    g = (1 / x for x in [1, 0])
    print(next(g))
    next(g)
except ZeroDivisionError:
    print("ZeroDivisionError")
