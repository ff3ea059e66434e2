# Bound methods: calling, equality, hashing, attributes, and methods kept
# as values.


class Greeter:
    def __init__(self, name):
        self.name = name

    def greet(self, greeting="hello", *rest, punct="!"):
        return greeting + " " + self.name + "".join(rest) + punct


a = Greeter("ann")
b = Greeter("bob")
m = a.greet
print(m(), m("hi"), m("hey", ",", " you", punct="?"))

# Each read makes a new bound method, but equal ones compare and hash equal.
print(a.greet is a.greet, a.greet == a.greet, a.greet != a.greet)
print(a.greet == b.greet, hash(a.greet) == hash(a.greet))
d = {a.greet: "a", b.greet: "b"}
print(d[a.greet], d[b.greet], len(d))

# A bound method remembers its object.
methods = [g.greet for g in (a, b)]
print([f("yo") for f in methods])

# Its name is the function's.
print(m.__name__)

# Calling through the class passes self explicitly.
print(Greeter.greet(b, "bye"))

# Methods of built-in objects bind too.
items = []
add = items.append
for i in [3, 1, 2]:
    add(i)
print(items)
s = "a,b,c"
split = s.split
print(split(","))


# A method stored on an instance is not bound.
def free(x):
    return x * 2


a.f = free
print(a.f(21))


# A bound method of a bound method's result, and callables in class bodies.
class Chain:
    def __init__(self, v):
        self.v = v

    def add(self, k):
        return Chain(self.v + k)


print(Chain(1).add(2).add(3).v)

# Wrong argument counts through a bound method.
try:
    a.greet(1, 2, 3, x=4)
except TypeError:
    print("TypeError")
try:
    Greeter.greet()
except TypeError:
    print("TypeError no self")
