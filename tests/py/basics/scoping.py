# Locals, globals, nonlocals, closures and their cells.
counter = 0

def bump():
    global counter
    counter += 1
    return counter

bump()
bump()
print("global", counter)

def make_counter():
    count = 0
    def inc(step=1):
        nonlocal count
        count += step
        return count
    return inc

c1 = make_counter()
c2 = make_counter()
c1()
c1(5)
c2()
print("closures", c1(), c2())

def outer():
    x = "outer"
    def middle():
        def inner():
            return x
        return inner()
    x = "changed"
    return middle()

print(outer())

adders = []
for i in range(3):
    adders.append(lambda v, i=i: v + i)
print([f(10) for f in adders])

late = []
for i in range(3):
    late.append(lambda: i)
print([f() for f in late])

def shadow():
    len = 5
    return len

print(shadow(), len([1, 2]))

x = "module"
def reads_global():
    return x
def local_assigned():
    try:
        return x
    finally:
        pass
    x = 1
try:
    local_assigned()
except NameError as e:
    print("unbound local is a NameError:", isinstance(e, NameError))
print(reads_global())
