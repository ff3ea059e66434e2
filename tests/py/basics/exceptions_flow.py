# try/except/else/finally in every order, raise from, context, with-statements.
def flow(kind):
    log = []
    try:
        log.append("try")
        if kind == "value":
            raise ValueError("v")
        if kind == "key":
            raise KeyError("k")
        if kind == "return":
            return log + ["returned"]
    except ValueError as e:
        log.append("except " + str(e))
    except (KeyError, IndexError):
        log.append("except tuple")
    else:
        log.append("else")
    finally:
        log.append("finally")
    return log

for kind in ["none", "value", "key", "return"]:
    print(kind, flow(kind))

def finally_swallows():
    for i in range(3):
        try:
            raise ValueError(i)
        finally:
            if i < 2:
                continue
    return "never"

try:
    finally_swallows()
except ValueError as e:
    print("escaped", e.args)

def finally_return():
    try:
        raise RuntimeError("lost")
    finally:
        return "finally wins"
print(finally_return())

def nested():
    try:
        try:
            raise TypeError("inner")
        except TypeError as e:
            raise ValueError("outer") from e
    except ValueError as e:
        return type(e.__cause__).__name__, str(e.__cause__), e.__suppress_context__

print(nested())

def context():
    try:
        try:
            raise KeyError("first")
        except KeyError:
            raise IndexError("second")
    except IndexError as e:
        return type(e.__context__).__name__, e.__cause__

print(context())

def from_none():
    try:
        try:
            1 // 0
        except ZeroDivisionError:
            raise ValueError("clean") from None
    except ValueError as e:
        return e.__cause__, e.__suppress_context__
print(from_none())

def reraise():
    try:
        try:
            raise OSError(5, "io")
        except OSError:
            raise
    except OSError as e:
        return e.args, e.errno
print(reraise())

def name_cleared():
    try:
        raise ValueError
    except ValueError as err:
        pass
    try:
        err
    except NameError:
        return "err unbound after except"
print(name_cleared())

class MyError(Exception):
    def __init__(self, code, msg):
        super().__init__(code, msg)
        self.code = code

class SubError(MyError):
    pass

try:
    raise SubError(42, "sub")
except MyError as e:
    print(type(e).__name__, e.code, e.args, isinstance(e, Exception))

for exc in [ValueError(), ValueError("one"), ValueError("a", 2), KeyError("k"), IndexError(3)]:
    print(type(exc).__name__, exc.args)

print(issubclass(KeyError, LookupError), issubclass(ZeroDivisionError, ArithmeticError),
      issubclass(StopIteration, Exception), issubclass(KeyboardInterrupt, Exception),
      issubclass(OSError, Exception))

class Ctx:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print("enter", self.name)
        return self.name.upper()
    def __exit__(self, et, ev, tb):
        print("exit", self.name, et.__name__ if et else None, ev.args if ev else None)
        return self.swallow

with Ctx("a") as v:
    print("body", v)
with Ctx("b", swallow=True):
    raise ValueError("swallowed")
try:
    with Ctx("c"):
        raise KeyError("through")
except KeyError as e:
    print("caught", e.args)
with Ctx("d") as d1, Ctx("e") as e1:
    print("two", d1, e1)

def with_return():
    with Ctx("r"):
        return "from with"
print(with_return())

for i in range(3):
    with Ctx("loop%d" % i):
        if i == 1:
            continue
        if i == 2:
            break
        print("loop body", i)

def gen_raises():
    yield 1
    raise ValueError("in gen")
try:
    for v in gen_raises():
        print("got", v)
except ValueError as e:
    print("gen error", e)

def gen_finally():
    try:
        yield 1
        yield 2
    finally:
        print("gen cleanup")
g = gen_finally()
for v in g:
    print("v", v)
    break
g.close()
print("closed")

try:
    raise Exception("x") from ValueError("y")
except Exception as e:
    print(type(e.__cause__).__name__, e.__cause__.args)

try:
    assert 1 == 2, "math broke"
except AssertionError as e:
    print("assert", e.args)

try:
    raise ValueError
except Exception as e:
    print(type(e).__name__, e.args)

def deep(n):
    if n == 0:
        raise LookupError("bottom")
    return deep(n - 1)
try:
    deep(20)
except LookupError as e:
    print("deep", e)

try:
    try:
        raise ValueError("a")
    finally:
        print("finally before propagation")
except ValueError:
    print("outer caught")

def except_star_order():
    try:
        {}["missing"]
    except LookupError as e:
        return "LookupError catches " + type(e).__name__
print(except_star_order())
