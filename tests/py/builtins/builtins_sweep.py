# The iteration and conversion builtins with their keyword forms and edge cases.
print(list(enumerate("abc")), list(enumerate("ab", 5)), list(enumerate([], 3)))
print(list(zip("abc", [1, 2, 3, 4])), list(zip()), list(zip("a")), list(zip(range(3), "xy", (True, False, None))))
print(list(map(abs, [-1, 2, -3])), list(map(lambda a, b: a * b, [1, 2, 3], [4, 5])), list(map(str, range(3))))
print(list(filter(None, [0, 1, "", "x", [], [0]])), list(filter(lambda v: v % 2, range(7))))
print(list(reversed([1, 2, 3])), list(reversed("abc")), list(reversed(range(4))), list(reversed((1,))))
print(sorted([3, 1, 2]), sorted("bca"), sorted([3, 1, 2], reverse=True), sorted(["bb", "a", "ccc"], key=len),
      sorted([(1, "b"), (0, "z"), (1, "a")]), sorted([-3, 2, -1], key=abs, reverse=True), sorted({3: 0, 1: 0}))
print(min([4, 2, 8]), max([4, 2, 8]), min(4, 2, 8), max("apple", "fig", key=len), min([], default="none"),
      max([], default=None), min("hello"), max([1, 5, 3], key=lambda v: -v), min((2, "b"), (2, "a")))
for bad in [lambda: min([]), lambda: max()]:
    try:
        bad()
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
print(sum([1, 2, 3]), sum([], 10), sum(range(5), 100), sum([[1], [2]], []), sum((2**40, 2**40)))
print(any([]), all([]), any([0, "", None]), all([1, "a", [0]]), any(iter([0, 1])), all(x > 0 for x in [1, -1]))
print(isinstance(1, int), isinstance("s", (int, str)), isinstance([], tuple), isinstance(None, type(None)),
      isinstance(int, type), isinstance(3, object), issubclass(bool, object), issubclass(list, (str, list)))
class P:
    cls_attr = 1
p = P()
setattr(p, "dyn", 5)
print(getattr(p, "dyn"), getattr(p, "nope", "dflt"), hasattr(p, "cls_attr"), hasattr(p, "zzz"), getattr(P, "cls_attr"))
delattr(p, "dyn")
print(hasattr(p, "dyn"))
try:
    getattr(p, "nope")
except AttributeError:
    print("AttributeError")
it = iter([1, 2, 3, 0, 4].pop, 3)
print(list(it), list(it), next(it, "still done"), iter(it) is it)
stack = ["x", "", "y"]
for item in iter(stack.pop, ""):
    print("popped", item)
print(stack, list(iter(lambda: 5, 5)))
try:
    next(iter(lambda: [].pop(), None))
except IndexError:
    print("IndexError from the callable")
print(list(iter(lambda c=[0]: c.append(1) or len(c), 4)))
chars = iter("abc")
print(next(chars), next(chars), next(chars), next(chars, "done"))
try:
    next(chars)
except StopIteration:
    print("StopIteration")
print(divmod(17, 5), divmod(-17, 5), divmod(0, 3), abs(-4), abs(3), abs(-0))
print(round(5), round(-5), round(123, -1), round(125, -1), round(135, -1), round(0, 3))
print(chr(65), chr(0x3b1), chr(0x1F600) == "\U0001F600", ord("A"), ord("\u00e9"), ord("\u20ac"), ord("\U0001F600"))
for bad in [lambda: chr(-1), lambda: ord(""), lambda: ord("ab")]:
    try:
        bad()
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
print(hex(0), hex(-1), oct(0), bin(-1), bin(2**40), hex(0xDEADBEEF), oct(511))
print(int("7f", 16), int("-101", 2), int("z", 36), int(" 10 "), int("0"), int(-0), int(False))
print(len([1, 2]), len("héllo"), len(b"\x00\x01"), len({}), len(range(0, 10, 3)), len(range(10, 0)), len({1, 1, 2}))
print(type(1).__name__, type("").__name__, type([]).__name__, type(()).__name__, type({}).__name__,
      type(None).__name__, type(len) is type(abs), type(P) is type)
print(callable(len), callable(P), callable(p), callable(1), callable(lambda: 0))
print(repr(None), repr(True), repr([None, False]), repr({}), repr(set()), repr(()), repr((1,)), repr(range(3)), repr(range(1, 5, 2)))
print(bool(), bool(0), bool(1), bool(""), bool("0"), bool([]), bool([[]]), bool(None), bool(range(0)), bool(range(1)))
print(list(), list("ab"), list(range(3)), tuple([1, 2]), tuple(), dict(), dict(a=1) == {"a": 1}, dict([("k", 2)]),
      set(), sorted(set("hello")), sorted(frozenset([3, 1])), str(), list({"x": 1}))
print(id(p) == id(p), id(p) != id(P()), hash("a") == hash("a"), hash(()) == hash(()), hash(5) == 5)
v = 10
print(eval("v * 2"), eval("[i for i in range(v // 5)]"), eval("1 + 2", {}), eval("a + b", {"a": 1}, {"b": 2}))
ns = {}
exec("def f(x):\n    return x + 1\ny = f(1)", ns)
print(ns["y"], "f" in ns)
print(pow(3, 4), pow(-2, 3), pow(2, 0), pow(0, 0))
print(list(range(10)[2:8:2]), range(10)[-1], range(0, 20, 5)[1], list(range(-3)), list(range(5, -5, -3)))
print(list(map(len, ["", "a", "bb"])), list(zip(*[(1, 2), (3, 4)])), dict(zip("ab", range(2))) == {"a": 0, "b": 1})
print(sorted([[2, 1], [1, 2], [1]]), sorted([True, False, 0, 2]), sorted(["b", "A", "a", "B"]))
print(max(range(10), key=lambda v: (v % 3, v)), min(["b", "a", "c"], key=lambda s: -ord(s)), max(2, 1, key=None))
