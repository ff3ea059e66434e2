# Harder exception paths: raising in handlers and finally blocks, in __exit__, classes raised bare, bad raises.
def raise_in_finally():
    try:
        raise ValueError("original")
    finally:
        raise KeyError("replacement")
try:
    raise_in_finally()
except KeyError as e:
    print("got", type(e).__name__, e.args, type(e.__context__).__name__)

def return_in_except():
    try:
        1 // 0
    except ZeroDivisionError:
        return "from except"
    finally:
        print("finally after except return")
print(return_in_except())

def handler_raises():
    try:
        try:
            [][1]
        except IndexError:
            {}["k"]
    except KeyError as e:
        return type(e.__context__).__name__
print(handler_raises())

def finally_break_discards():
    for _ in range(2):
        try:
            raise RuntimeError("dropped")
        finally:
            break
    return "break discarded the exception"
print(finally_break_discards())

class ExitRaises:
    def __enter__(self):
        return self
    def __exit__(self, *a):
        raise OSError("from exit")
try:
    with ExitRaises():
        raise ValueError("body")
except OSError as e:
    print("exit error wins", e.args, type(e.__context__).__name__)

class Suppress:
    def __init__(self, *types):
        self.types = types
    def __enter__(self):
        return self
    def __exit__(self, et, ev, tb):
        return et is not None and issubclass(et, self.types)
def suppressed():
    with Suppress(KeyError):
        {}["x"]
        print("never")
    with Suppress(KeyError):
        pass
    return "suppressed"
print(suppressed())
try:
    with Suppress(KeyError):
        raise ValueError("not suppressed")
except ValueError:
    print("ValueError passed through")

def nested_with():
    order = []
    class M:
        def __init__(self, n):
            self.n = n
        def __enter__(self):
            order.append("in" + self.n)
        def __exit__(self, *a):
            order.append("out" + self.n)
    try:
        with M("1"), M("2"):
            with M("3"):
                raise ValueError
    except ValueError:
        order.append("caught")
    return order
print(nested_with())

for thing in [ValueError, ValueError("inst"), StopIteration]:
    try:
        raise thing
    except Exception as e:
        print("raised", type(e).__name__, e.args)
try:
    raise 5
except TypeError:
    print("TypeError: exceptions must derive from BaseException")
try:
    raise
except RuntimeError:
    print("RuntimeError: no active exception")

errs = (KeyError, IndexError)
for op in [lambda: {}[1], lambda: [][1], lambda: 1 // 0]:
    try:
        op()
    except errs as e:
        print("tuple caught", type(e).__name__)
    except Exception as e:
        print("generic caught", type(e).__name__)

def multiple_handlers(v):
    try:
        if v == 0:
            raise KeyError(v)
        if v == 1:
            raise LookupError(v)
        if v == 2:
            raise ArithmeticError(v)
        return "none"
    except KeyError:
        return "KeyError first"
    except LookupError:
        return "LookupError second"
    except BaseException:
        return "BaseException last"
print([multiple_handlers(v) for v in range(4)])

class CustomBase(Exception):
    pass
class CustomChild(CustomBase):
    def __str__(self):
        return "custom str"
try:
    raise CustomChild("arg")
except CustomBase as e:
    print(str(e), e.args, isinstance(e, Exception))

e1 = ValueError("kept")
try:
    raise e1
except ValueError as caught:
    print(caught is e1)

def exc_in_loop():
    results = []
    for i in range(5):
        try:
            if i % 2:
                raise ValueError(i)
            results.append(i)
        except ValueError as e:
            results.append(-e.args[0])
            continue
        finally:
            results.append("f")
    return results
print(exc_in_loop())

def raise_from_gen():
    yield 1
    raise KeyError("g")
g = raise_from_gen()
next(g)
try:
    next(g)
except KeyError:
    print("gen raised")
print(next(g, "finished after error"))

try:
    try:
        raise ValueError("inner")
    except ValueError:
        raise TypeError("outer")
except TypeError as e:
    print(type(e.__context__).__name__, e.__cause__ is None)

def reraise_in_finally():
    try:
        try:
            raise ValueError("x")
        finally:
            print("cleanup")
    except ValueError:
        print("handled after cleanup")
reraise_in_finally()
print(SystemExit.__name__, issubclass(SystemExit, Exception), issubclass(GeneratorExit, BaseException))
try:
    raise SystemExit(3)
except SystemExit as e:
    print("SystemExit caught", e.args)
