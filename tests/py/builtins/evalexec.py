# eval, exec and compile with their own namespaces.
def show(label, f):
    try:
        print(label, "->", repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)

show("eval", lambda: eval("1 + 2 * 3"))
show("eval names", lambda: eval("a * b", {"a": 6, "b": 7}))
show("eval locals", lambda: eval("a + b", {"a": 1}, {"b": 2}))
show("eval syntax", lambda: eval("1 +"))
show("eval statement", lambda: eval("x = 1"))
show("eval globals not dict", lambda: eval("1", 5))
show("eval locals not dict", lambda: eval("1", {}, 5))
show("eval bytes", lambda: eval(b"40 + 2"))
g = {}
exec("x = 10\ndef f(n):\n    return n + x\ny = f(5)", g)
print(g["x"], g["y"], g["f"](1))
l = {}
exec("z = x * 2", g, l)
print(l, "z" in g)
show("exec returns", lambda: exec("1"))
show("exec raises", lambda: exec("1 / 0", {}))
exec("shared = 'main'")
print(shared)

code = compile("a + 1", "<expr>", "eval")
print(eval(code, {"a": 41}))
print(eval(code, {"a": 0}))
stmts = compile("r = [i * i for i in range(4)]", "<stmts>", "exec")
ns = {}
exec(stmts, ns)
print(ns["r"])
show("compile bad mode", lambda: compile("1", "<s>", "run"))
show("compile syntax", lambda: compile("(", "<s>", "exec"))

def in_function():
    v = 5
    return eval("v2 * 2", {"v2": v})
print(in_function())

try:
    exec("raise ValueError('from exec')", {})
except ValueError as e:
    print("caught", e)
after = 3
print(after)
