# List, dict, set comprehensions and generator expressions, with their own scopes.
squares = [n * n for n in range(8)]
print(squares)
print([(a, b) for a in range(3) for b in range(a) if (a + b) % 2])
print(sorted({n % 4 for n in range(20)}))
d = {k: k * 2 for k in range(5)}
print(sorted(d.items()))
print(sum(n for n in range(101)))
gen = (c * 2 for c in "abc")
print(next(gen), list(gen))
n = "outer n"
print([n for n in range(2)], n)
matrix = [[r * 3 + c for c in range(3)] for r in range(3)]
print([[row[i] for row in matrix] for i in range(3)])
print(any(x > 5 for x in squares), all(x >= 0 for x in squares))
