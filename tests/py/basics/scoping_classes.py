# Class bodies, closures made in loops, nested global/nonlocal declarations.
x = "module"

class C:
    x = "class"
    y = x + "!"
    def get(self):
        return x
    items = [x for _ in range(2)]

print(C.y, C().get(), C.items)

funcs = []
for i in range(3):
    funcs.append(lambda: i)
print([f() for f in funcs])

funcs = []
for i in range(3):
    funcs.append(lambda i=i: i)
print([f() for f in funcs])

def make_adders():
    out = []
    for n in range(3):
        def add(v, n=n):
            return v + n
        out.append(add)
    return out
print([f(10) for f in make_adders()])

def cells_in_loop():
    out = []
    for n in range(3):
        def mk(k):
            return lambda: k * 10
        out.append(mk(n))
    return [f() for f in out]
print(cells_in_loop())

def outer():
    a = 1
    def mid():
        def inner():
            nonlocal a
            a += 10
            return a
        return inner
    f = mid()
    f()
    f()
    return a
print(outer())

def set_global():
    def inner():
        global late
        late = "set in inner"
    inner()
set_global()
print(late)

counter = 0
def g1():
    global counter
    for _ in range(4):
        counter += 1
g1()
print(counter)

def shadow():
    y = "local"
    class Inner:
        z = "inner class"
        def m(self):
            return y
        w = y + "+class"
    return Inner().m(), Inner.z, Inner.w
print(shadow())

def closure_sees_update():
    v = 1
    def read():
        return v
    v = 2
    return read()
print(closure_sees_update())

def counter_factory():
    count = 0
    def inc():
        nonlocal count
        count += 1
        return count
    def get():
        return count
    return inc, get
inc, get = counter_factory()
inc(); inc(); inc()
print(get())

class Outer:
    class Nested:
        val = 5
    ref = Nested.val * 2
print(Outer.ref, Outer.Nested.val)

def uses_builtin():
    return len("abc")
len_saved = len
def shadow_builtin():
    len = lambda s: 99
    return len("abc")
print(uses_builtin(), shadow_builtin())

def del_local():
    z = 3
    del z
    try:
        z
    except NameError:
        return "gone"
print(del_local())

try:
    undefined_name_here
except NameError as e:
    print("NameError", type(e).__name__)

def gen_scope():
    y = 7
    return list(y * k for k in range(3))
print(gen_scope())

lam = lambda a: (lambda b: a + b)
print(lam(3)(4))
