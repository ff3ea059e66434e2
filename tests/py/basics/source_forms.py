# Source forms: one-line compound statements, continuations, long bodies with far jumps, many locals.
if True: a = 1; b = 2
for i in range(2): print('one-line for', i)
while False: pass
def f(): return 'one-line def'
class C: x = 5
print(a, b, f(), C.x)
total = 1 + \
    2 + \
    3
items = [
    1,
    2,  # comment inside brackets

    3,
]
call = max(
    4,
    5
)
print(total, items, call)
text = ('implicit '
        'join '
        "of strings")
print(text)
x = 1;
if x:
    pass
elif x == 2:
    pass
else:
    pass
if x == 0:
    print('no')
elif x == 1:
    print('elif taken')
else:
    print('no')
def docstring():
    """A doc string is dropped."""
    return 'after doc'
print(docstring())
# Big bodies are generated and compiled here: 300 locals, bodies long enough for two-byte jumps,
# 18 levels of nested blocks, 40 parameters, and long tuple and dict displays.
n = 300
src = "def many_locals():\n" + "".join("    v%d = %d\n" % (i, i) for i in range(n))
src += "    return " + " + ".join("v%d" % i for i in range(n)) + "\n"
exec(src)
print(many_locals(), sum(range(n)))

src = "def far_jumps(k):\n    out = []\n    for j in range(k):\n        if j % 2 == 0:\n"
src += "".join("            out.append(j * %d)\n" % i for i in range(40))
src += "        else:\n            out.append(-j)\n    while k > 0:\n        k -= 1\n        if k == 1:\n            break\n"
src += "".join("        out.append(%d)\n" % i for i in range(30))
src += "    return len(out), sum(out)\n"
exec(src)
print(far_jumps(3))

src = "def deep(n):\n    r = 0\n"
indent = "    "
for i in range(18):
    src += indent + ("for i%d in range(n):\n" % i if i % 2 == 0 else "if i%d >= 0:\n" % (i - 1))
    indent += "    "
src += indent + "r += 1\n    return r\n"
exec(src)
print(deep(2))

exec("def many_args(" + ", ".join("p%d" % i for i in range(40)) + "):\n    return p0 + p39\n")
print(many_args(*range(40)))
t = eval("(" + ", ".join(str(i) for i in range(300)) + ")")
print(len(t), t[-1], sum(t))
d = eval("{" + ", ".join("'k%d': %d" % (i, i) for i in range(200)) + "}")
print(len(d), d['k150'])
big = 40536215597144386832065866109016673800875222251012083746192454448001
print(big % 1000, len(str(big)))
print('no newline at end')