# if/elif/else, while with break/continue/else, for with else, nested loops.
def classify(n):
    if n < 0:
        return "negative"
    elif n == 0:
        return "zero"
    elif n < 10:
        return "small"
    else:
        return "large"

for n in (-5, 0, 3, 42):
    print(n, classify(n))

i = 0
total = 0
while i < 20:
    i += 1
    if i % 3 == 0:
        continue
    if i > 15:
        break
    total += i
else:
    print("not reached")
print("while", i, total)

for x in (1, 2, 3):
    pass
else:
    print("for-else ran", x)

for x in (1, 2, 3):
    if x == 2:
        break
else:
    print("not reached")
print("broke at", x)

found = []
for a in (1, 2, 3, 4):
    for b in (1, 2, 3, 4):
        if a * b == 6:
            found.append((a, b))
            break
print(found)

n = 10
steps = 0
while n != 1:
    n = n // 2 if n % 2 == 0 else 3 * n + 1
    steps += 1
print("collatz steps", steps)

print(1 if [] else 2, 3 if [0] else 4)
print(0 or "x", "" and "y", None or 0 or "z", 1 and 2 and 3)
print(1 < 2 < 3, 1 < 3 < 2, 3 > 2 == 2 >= 1)
