# Assignment expressions inside comprehensions bind in the nearest enclosing
# scope that is not a comprehension: the module, a function or a lambda,
# through any depth of nested comprehensions and generator expressions.

# A module global that the comprehension also reads.
total = 0
print([total := total + v for v in [1, 2]], total)

# A name the module did not have before.
print([(fresh := v) for v in range(3)], fresh)

# The same inside a function: a local of the function.
def running_sum():
    t = 0
    r = [t := t + v for v in [1, 2]]
    return r, t
print(running_sum())

# Nested comprehensions, at module level and in functions; the outer
# comprehension reads the name too.
m = [[1, 2], [3]]
acc = 0
print([[acc := acc + x for x in row] for row in m], acc)

def nested_read_in_outer():
    acc = 10
    r = [[acc := acc + x for x in row] + [acc] for row in m]
    return r, acc
print(nested_read_in_outer())

def nested_first_binding():
    r = [[(last := x) for x in row] + [last] for row in m]
    return r, last
print(nested_first_binding())

def nested_only_inner():
    return [[(q := x) for x in row] for row in m], q
print(nested_only_inner())

# A global declaration in the function sends the name to the module.
def to_global():
    global gk
    [gk := v for v in range(4)]
print(to_global(), gk)

# A nonlocal declaration sends it to the enclosing function.
def outer():
    c = 0
    def inner():
        nonlocal c
        [c := c + v for v in range(4)]
    inner()
    return c
print(outer())

# A function defined before the comprehension sees the same variable.
def closure_made_earlier():
    f = lambda: last
    [last := 1 for _ in range(1)]
    return f()
print(closure_made_earlier())

# Generator expressions, consumed inside and outside the function.
print(any((hit := v) > 1 for v in range(5)), hit)

def generator_binding():
    out = list((s := v * 2) for v in range(3))
    return out, s
print(generator_binding())

# Inside a lambda the name is the lambda's local.
print((lambda: ([y := v for v in range(3)], y))())

# Inside a method, the method's local; the class gets nothing.
class Holder:
    def collect(self, items):
        seen = [(n := i) for i in items]
        return seen, n
print(Holder().collect("ab"), hasattr(Holder, "n"))

# Dict and set comprehensions.
print({k: (dk := k * 2) for k in range(3)}, dk)
print(sorted({(sk := k % 2) for k in range(5)}), sk)

# In a class body there is no scope to bind to.
try:
    exec("class A:\n    [y := 1 for x in range(2)]\n")
except SyntaxError as e:
    print("SyntaxError:", e.args[0])
