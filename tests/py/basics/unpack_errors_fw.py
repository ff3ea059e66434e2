# .exp: unpacking reports a short sequence as "need more than N values to unpack"
for target, src in [("u, v", "(1, 2, 3)"), ("u, v", "(1,)"), ("u, v", "[]"),
                     ("u, v", "iter([1, 2, 3])"), ("u, v", "iter([1])"),
                     ("u, *v, w", "[1]"), ("u, *v, w", "iter([1])"), ("u, v, *w", "iter([1])"),
                     ("u, *v", "iter([])")]:
    try:
        exec(target + " = " + src)
        print("ok", target, src)
    except ValueError as e:
        print(target, "=", src, "->", e.args[0])
