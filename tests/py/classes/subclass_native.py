# Python classes derived from built-in types: list, dict, and exceptions.


class Stack(list):
    def push(self, x):
        self.append(x)
        return self

    def peek(self):
        return self[-1]


s = Stack([1, 2])
s.push(3).push(4)
print(len(s), s.peek(), s[0], s[1:3], list(s), 3 in s, 9 in s)
print(s == [1, 2, 3, 4], [1, 2, 3, 4] == s, isinstance(s, list), type(s).__name__)
s[0] = 10
del s[1]
print(list(s), s.pop(), len(s), sorted(s), sum(s))
print([x * 2 for x in s], bool(s), bool(Stack()))
s += [7]
print(type(s).__name__, list(s))
s.extend([8, 9])
s.sort(reverse=True)
print(list(s), s.index(8), s.count(9))


# super().__init__ fills the native part; attributes live beside it.
class Named(list):
    def __init__(self, name, items):
        super().__init__(items)
        self.name = name


n = Named("nums", [3, 1, 2])
print(n.name, list(n), len(n), max(n))


# Overriding a native method, and reaching the native one through super.
class Logged(list):
    def append(self, x):
        super().append(x * 10)


lg = Logged()
lg.append(1)
lg.append(2)
print(list(lg))


class Counter(dict):
    def __missing__(self, key):
        return 0

    def add(self, key):
        self[key] = self.get(key, 0) + 1


c = Counter()
for ch in "abracadabra":
    c.add(ch)
print(sorted(c.items()), len(c), c["a"], "z" in c)
print(isinstance(c, dict), sorted(c.keys()), sorted(c.values()))


class AttrDict(dict):
    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name)


ad = AttrDict(x=1, y=2)
print(ad.x, ad["y"], sorted(ad))
try:
    ad.z
except AttributeError:
    print("AttributeError")


# Exceptions.
class AppError(Exception):
    pass


class CodeError(AppError):
    def __init__(self, code, text):
        super().__init__(code, text)
        self.code = code

    def __str__(self):
        return "code %d" % self.code


try:
    raise AppError("plain")
except Exception as e:
    print(type(e).__name__, e.args, str(e), isinstance(e, AppError), isinstance(e, Exception))

try:
    raise CodeError(404, "missing")
except AppError as e:
    print(type(e).__name__, e.args, e.code, str(e))

for exc in [AppError, CodeError(1, "x"), ValueError("v")]:
    try:
        raise exc
    except CodeError:
        print("caught CodeError")
    except AppError:
        print("caught AppError")
    except Exception:
        print("caught Exception")


# Exception subclasses without super().__init__ still carry their args.
class NoSuper(Exception):
    def __init__(self, a, b):
        self.sum = a + b


try:
    raise NoSuper(1, 2)
except NoSuper as e:
    print(e.sum, e.args)


# Chaining with user exceptions.
try:
    try:
        raise KeyError("inner")
    except KeyError as inner:
        raise AppError("outer") from inner
except AppError as e:
    print(type(e.__cause__).__name__, e.__cause__.args)

try:
    try:
        raise AppError("first")
    except AppError:
        raise CodeError(2, "second")
except CodeError as e:
    print(type(e.__context__).__name__)


class Quiet(Exception):
    pass


try:
    try:
        raise ValueError("hidden")
    except ValueError:
        raise Quiet("shown") from None
except Quiet as e:
    print(e.__cause__, e.__suppress_context__)


# A class derived from a built-in and a plain class.
class Mixin:
    def describe(self):
        return "%s of %d" % (type(self).__name__, len(self))


class DescribedList(Mixin, list):
    pass


print(DescribedList([1, 2, 3]).describe())

# Two built-in bases cannot be combined.
try:

    class Bad(list, dict):
        pass

except TypeError:
    print("TypeError layout")

# Not every type can be a base.
try:

    class BadBase(type(len)):
        pass

except TypeError:
    print("TypeError base")
