# Operator precedence, chained comparisons, short-circuit logic, conditional expressions, walrus.
print(2 + 3 * 4, (2 + 3) * 4, 2 ** 3 ** 2, -2 ** 2, (-2) ** 2, 2 * -3, - - 4, ~1 + 1)
print(1 + 2 << 3, 1 << 2 + 3, 6 & 3 | 8, 6 | 3 & 1, 5 ^ 3 & 1, 1 | 2 ^ 3 & 4)
print(10 - 4 - 3, 100 // 10 // 3, 64 // 4 // 2, 17 % 5 * 2, -7 // 2 * 2)
print(not 1 == 2, not (1 and 0), 1 < 2 == 2, (1 < 2) == 2, 3 > 2 > 1, 3 > 2 < 1, 1 < 3 > 2)
print(1 == 1 == 1, 1 == 1 != 2, 1 is not None is not False, "a" in "abc" in ["abc"], 2 in [1, 2] == [3])

calls = []
def v(x):
    calls.append(x)
    return x
print(v(1) < v(2) < v(0) < v(5), calls)
calls.clear()
print(v(0) and v(1), v(2) or v(3), v(0) or v(None) or v("last"), v([]) and v(9), calls)
print(None or 0 or "", 1 and 2 and 3, [] or {} or "x", not [], not [0])
print("big" if 5 > 3 else "small", "a" if 0 else "b" if 0 else "c", (lambda: 1 if False else 2)())
x = 1 if True else 1 / 0
print(x)

data = [3, 8, 1, 9, 4]
if (n := len(data)) > 3:
    print("long", n)
print([y for v2 in data if (y := v2 * 2) > 6], y)
total = 0
while (chunk := data[total:total + 2]):
    total += 2
    print(chunk)
print((w := 10) + w, w)
def walrus_in_func():
    vals = [(z := k) for k in range(3)]
    return vals, z
print(walrus_in_func())

print(True + 1, True == 1, False < True, [1, 2] < [1, 3], (1, 2) < (1, 2, 0), "abc" < "abd", "" < "a",
      [1, [2]] == [1, [2]], (1,) == [1], {1: 2} == {1: 2}, {1, 2} == {2, 1}, None == None, None is None)
print(1 if [] else 2, 1 if [0] else 2, 1 if "" else 2, 1 if 0 else 2, 1 if None else 2, 1 if {} else 2)
a = [1, 2]
b = a
b += [3]
print(a, a is b)
t = (1, 2)
t2 = t
t2 += (3,)
print(t, t2, t is t2)
s = "ab"
s *= 3
print(s, [0] * 3, 3 * [1, 2], "-" * 0, [None] * -1)
print(5 * (2 + 3) - 10 // 5, (1, 2) + (3,), [1] + [2])
print(divmod(7, 3), 7 // 3, 7 % 3, -(7 // 3), (-7) // 3)
i = 10
i -= -i
print(i, -i, +i, ~i)
print(0 or False, 1 if False else 0 or None, "x" and "y", "" and "y")
print(1 < 2 < 3 < 4 < 5 < 4, 5 > 4 >= 4 > 3)
