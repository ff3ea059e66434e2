# .exp: locals() inside a function is the module's dict on the board: fast locals have no dict of their own
top = "module name"
def inner():
    a = 1
    d = locals()
    return d is globals(), "a" in d, "top" in d
print(inner())
print(locals() is globals())
class K:
    x = 1
    names = sorted(k for k in locals() if not k.startswith("__"))
print(K.names)
