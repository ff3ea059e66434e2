# .exp: lists take slice stores and deletes only with step 1, tuples no stepped slices at all;
# ranges compare by identity
lst = list(range(10))
print(lst[::2], lst[::-3], lst[8:2:-2])
for src in ["del l[::2]", "l[::2] = [0] * 3", "l[::-1] = l", "l[1:3] = 'ab'", "l[1:3] = ['a', 'b', 'c']", "del l[1:3]", "del l[4:]"]:
    l = list(range(6))
    try:
        exec(src)
        print(src, l)
    except NotImplementedError as e:
        print(src, "NotImplementedError", e.args)
    except TypeError as e:
        print(src, "TypeError")
t = tuple(range(6))
print(t[1:4], t[::1])
try:
    print(t[::2])
except NotImplementedError as e:
    print("tuple [::2] NotImplementedError", e.args[0])
r = range(5)
print(r == r, range(5) == range(5), list(range(5)) == list(range(5)))
