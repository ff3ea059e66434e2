# .exp: a method reads a name that its class body also assigns as a global, not as the enclosing function's local
x = "module"

def shadow():
    x = "local"
    class Inner:
        x = "inner class"
        def m(self):
            return x
    return Inner().m(), Inner.x

print(shadow())
