# Global names seen through every way of changing them: rebinding, del,
# shadowing a builtin, the globals() dict, growth of the module's table,
# and other namespaces that use the same names.
x = 1


def read_x():
    return x


print(read_x())
x = 2
print(read_x())
globals()["x"] = 3
print(read_x())
del x
try:
    read_x()
except NameError:
    print("NameError after del")
x = 4
print(read_x())


def use_len():
    return len("abc")


print(use_len())
len = lambda s: 99
print(use_len())
del len
print(use_len())

# Many new globals make the module's table grow and move while names are
# being read in between.
for i in range(200):
    globals()["g%d" % i] = i
    if read_x() != 4:
        print("lost x at", i)
print(read_x(), g0, g199)
for i in range(0, 200, 2):
    del globals()["g%d" % i]
print(read_x(), g1, g199)

# The same names in other namespaces.
ns1 = {}
ns2 = {}
exec("x = 'one'\ndef f():\n    return x\n", ns1)
exec("x = 'two'\ndef f():\n    return x\n", ns2)
for _ in range(3):
    print(ns1["f"](), ns2["f"](), read_x())
ns1["x"] = "uno"
print(ns1["f"](), ns2["f"]())
ns2.clear()
ns2["x"] = "dos"
ns2["f"] = ns1["f"]
print(ns2["f"]())
