# Functions and comprehensions defined in a class body see past the class's own names to the enclosing functions.
x = "module"
def shadow():
    x = "local"
    class Inner:
        x = "inner class"
        def m(self):
            return x
        vals = [x for _ in range(2)]
        lam = lambda self: x
    return Inner().m(), Inner.x, Inner.vals, Inner().lam()
print(shadow())

def two_levels():
    y = "fn"
    class A:
        y = "A"
        class B:
            y = "B"
            def get(self):
                return y
        def get(self):
            return y
    return A.B().get(), A().get(), A.y, A.B.y
print(two_levels())

def class_reads_and_method():
    z = "fz"
    class C:
        seen = z
        def get(self):
            return z
    return C.seen, C().get()
print(class_reads_and_method())

def global_decl_in_class():
    w = "fw"
    class D:
        global w
        w = "global w from class"
        def get(self):
            return w
    return D().get()
print(global_decl_in_class(), w)

def super_and_shadow():
    name = "fn name"
    class Base:
        def who(self):
            return "base"
    class Sub(Base):
        name = "class name"
        def who(self):
            return super().who() + " / " + name
    return Sub().who(), Sub.name
print(super_and_shadow())

def modify_through_class():
    counter = 0
    class E:
        counter = 100
        def bump(self):
            nonlocal counter
            counter += 1
            return counter
    e = E()
    e.bump(); e.bump()
    return counter, E.counter
print(modify_through_class())

class Top:
    v = "top class"
    def get(self):
        return v
v = "module v"
print(Top().get())
