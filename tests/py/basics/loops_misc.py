# while/else, for/else, break and continue in nested loops, assert, del, pass, global statements.
def find(seq, target):
    for i, v in enumerate(seq):
        if v == target:
            print("found at", i)
            break
    else:
        print("not found")
find([1, 2, 3], 2)
find([1, 2, 3], 7)
find([], 1)

n = 0
while n < 3:
    n += 1
else:
    print("while ended normally", n)
while True:
    n -= 1
    if n == 0:
        break
else:
    print("never")
print("after break", n)

for i in range(3):
    for j in range(3):
        if j == 1:
            continue
        if i == 2:
            break
        print(i, j)
    else:
        print("inner else", i)

count = 0
for i in range(10):
    if i % 2:
        continue
    count += i
print(count)

i = 0
while i < 10:
    i += 1
    if i < 8:
        continue
    print("i", i)

for x in []:
    print("never")
else:
    print("empty for else")

for i in range(3):
    pass
print("loop var after loop", i)

def nested_return():
    for a in range(3):
        for b in range(3):
            if a * b == 2:
                return a, b
print(nested_return())

lst = [0, 1, 2, 3, 4, 5]
del lst[1]
del lst[-1]
del lst[1:3]
print(lst)
d = {"a": 1, "b": 2, "c": 3}
del d["b"]
print(sorted(d))
class O: pass
o = O()
o.attr = 1
del o.attr
print(hasattr(o, "attr"))
v1, v2 = 1, 2
del v1, v2
try:
    v1
except NameError:
    print("deleted")
try:
    del d["zz"]
except KeyError:
    print("KeyError on del")
try:
    del o.nothing
except AttributeError:
    print("AttributeError on del")
lst2 = list(range(10))
del lst2[2:8]
print(lst2)

try:
    assert False
except AssertionError as e:
    print("bare assert", e.args)
try:
    assert 0, ("tuple", 1)
except AssertionError as e:
    print("assert msg", e.args)
assert True, "not raised"
assert [1]

g = 0
def modify_global():
    global g
    g = g + 10
    def inner():
        global g
        g *= 2
    inner()
modify_global()
print(g)

def generate_globals():
    global made_a, made_b
    made_a, made_b = 1, 2
generate_globals()
print(made_a + made_b)

k = 0
while k < 100:
    k += 7
    if k % 5 == 0:
        break
else:
    k = -1
print(k)

result = []
for i in range(3):
    try:
        if i == 1:
            continue
        result.append(i)
    finally:
        result.append("f")
print(result)

def while_return():
    x = 0
    while True:
        x += 1
        try:
            if x == 3:
                return x
        finally:
            pass
print(while_return())

for i in range(5, 0, -2):
    print("down", i)
for c in "hi":
    for d2 in (1, 2):
        print(c * d2, end=" ")
print()
