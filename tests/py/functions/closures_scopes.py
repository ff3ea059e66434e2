# Closures: nonlocal through several levels and into generators, late binding, deleted free variables, class bodies in functions.
class K:
    factor = 3
    vals = [1, 2]
    try:
        bad = [v * factor for v in vals]
    except NameError:
        bad = "NameError in class comprehension"
print(K.bad)
def outer(p):
    def inner():
        nonlocal p
        p += 1
        return p
    inner()
    return inner(), p
print(outer(10))
def gen_nonlocal():
    state = 0
    def g():
        nonlocal state
        while state < 3:
            state += 1
            yield state
    return list(g()), state
print(gen_nonlocal())
def closure_over_comprehension_var():
    fs = [lambda: x for x in range(3)]
    return [f() for f in fs]
print(closure_over_comprehension_var())
def genexpr_closure():
    n = 2
    g = (n * i for i in range(3))
    n = 10
    return list(g)
print(genexpr_closure())
x = 0
def global_in_comp():
    global x
    x = 5
    return [x for _ in range(2)]
print(global_in_comp(), x)
def del_then_closure():
    v = 1
    def r():
        return v
    del v
    try:
        return r()
    except NameError:
        return "NameError free var"
print(del_then_closure())
def func_default_closure():
    a = 1
    def f(b=a):
        return b
    a = 2
    return f()
print(func_default_closure())
def class_in_func_uses_param(p):
    class Inner:
        val = p * 2
        def get(self):
            return p
    return Inner.val, Inner().get()
print(class_in_func_uses_param(4))
def rebind_in_loop():
    fs = []
    for i in range(3):
        j = i
        def f():
            return j
        fs.append(f)
    return [g() for g in fs]
print(rebind_in_loop())
def recursive_closure():
    def fact(n):
        return 1 if n <= 1 else n * fact(n - 1)
    return fact(10)
print(recursive_closure())
def lambda_default_capture():
    return [(lambda i=i: i * i)() for i in range(4)]
print(lambda_default_capture())
def nonlocal_chain():
    a = 0
    def l1():
        def l2():
            def l3():
                nonlocal a
                a += 100
            l3()
        l2()
    l1(); l1()
    return a
print(nonlocal_chain())
