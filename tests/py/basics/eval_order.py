# Evaluation order of operands, arguments, subscripts, augmented targets and displays.
log = []
def t(label, value=None):
    log.append(label)
    return label if value is None else value
def show(title):
    print(title, log)
    log.clear()

t("a", 1) + t("b", 2) * t("c", 3)
show("binary")
def f(*a, **k):
    return a
f(t("p1"), *[t("star")], t("p2"), k=t("kw"), **{t("dk"): 1})
show("call")
[t("l1"), t("l2")], (t("t1"), t("t2"))
show("list and tuple")
store = {}
store[t("key")] = t("value")
show("subscript store")
obj = type("O", (), {})()
obj.attr = 0
t("obj", obj).attr = t("rhs")
show("attr store")
arr = [0, 0]
t("container", arr)[t("idx", 0)] += t("inc", 5)
show("augmented subscript")
print(arr)
x = t("x1") if t("cond", True) else t("x2")
show("conditional")
t("l", 1) < t("m", 2) < t("r", 3)
show("chain")
t("f", False) and t("never")
t("t", True) or t("never")
show("short circuit")
a, b = t("u1", 1), t("u2", 2)
show("tuple assign")
lst = [1, 2, 3]
i = 0
i, lst[i] = 1, 9
print(i, lst)
q = [0, 1]
q[0], q[1] = q[1], q[0]
print(q)
def defaults(a=t("default evaluated once")):
    return a
defaults(); defaults()
show("defaults")
class K:
    t("class body")
    def m(self, v=t("method default")):
        return v
show("class")
@t("decorator", lambda fn: fn)
def decorated(x=t("decorated default")):
    pass
show("decorator then default")
print(t("print arg 1"), t("print arg 2"))
show("print")
result = [t("comp %d" % i) for i in range(2)]
show("comprehension")
s = f"{t('fa')}{t('fb')}"
show("f-string")
m = {}
m.setdefault(t("sk"), []).append(t("sv"))
show("method chain")
