# Which sources compile and which are syntax errors (compile() in exec mode).
srcs = ["nonlocal x", "def f():\n    nonlocal zz\n", "def f():\n    x = 1\n    global x\n", "return 5", "yield 1",
        "break", "continue", "def f():\n    break\n", "a + 1 = 2", "del f()", "(a, b) += 1",
        "def f(a, a): pass", "def f(a=1, b): pass", "lambda: (yield)", "x = [i for i in range(3) if]", "1 = x",
        "f(**a, *b)", "f(a=1, 2)", "try:\n    pass\n", "if 1:\npass", "  x = 1",
        "x = (1,\n", "'unterminated", "def f():\n  x = 1\n    y = 2\n", "for x in 1, 2: pass", "import", "from . import",
        "a.b = 1", "[a, b] = 1, 2", "x: int = 5", "x: int", "async def f(): pass", "await x", "print(*)", "del x,", "assert"]
for s in srcs:
    try:
        compile(s, "<t>", "exec")
        print(repr(s), "compiles")
    except SyntaxError as e:
        print(repr(s), "SyntaxError")
    except Exception as e:
        print(repr(s), type(e).__name__)
