# .exp: on the board a dict display evaluates each value before its key, and call arguments are evaluated
# in source order even when a *iterable follows a keyword argument
log = []
def t(label):
    log.append(label)
    return label
d = {t("k1"): t("v1"), t("k2"): t("v2")}
print("dict display", log)
log.clear()
def f(*a, **k):
    return a, k
f(t("p1"), k=t("kw"), *[t("star")])
print("call", log)
