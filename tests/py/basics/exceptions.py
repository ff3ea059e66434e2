# raise/try/except/else/finally, nesting, re-raise, chaining, finally paths.
def divide(a, b):
    try:
        result = a // b
    except ZeroDivisionError:
        return "div by zero"
    else:
        return result
    finally:
        print("finally for", a, b)

print(divide(7, 2))
print(divide(1, 0))

def finally_overrides():
    try:
        return "try"
    finally:
        print("cleanup runs before the return")

print(finally_overrides())

def break_through_finally():
    out = []
    for i in range(5):
        try:
            if i == 2:
                break
            out.append(i)
        finally:
            out.append("f%d" % i)
    return out

print(break_through_finally())

def continue_through_finally():
    out = []
    for i in range(3):
        try:
            if i == 1:
                continue
            out.append(i)
        finally:
            out.append(-i)
    return out

print(continue_through_finally())

try:
    try:
        raise ValueError("inner")
    except ValueError as e:
        print("caught", e)
        raise
except ValueError as e:
    print("re-raised", e.args)

try:
    try:
        {}["missing"]
    except KeyError as e:
        raise RuntimeError("while handling") from e
except RuntimeError as e:
    print(type(e).__name__, e, type(e.__cause__).__name__)

try:
    try:
        1 / 0
    except ZeroDivisionError:
        undefined_name
except NameError as e:
    print("context", type(e.__context__).__name__)

class MyError(Exception):
    pass

try:
    raise MyError("custom", 42)
except Exception as e:
    print(type(e).__name__, e.args)

for exc in (IndexError, KeyError, TypeError):
    try:
        raise exc("x")
    except (IndexError, KeyError) as e:
        print("lookup family", type(e).__name__)
    except Exception as e:
        print("other", type(e).__name__)

def nested_finally():
    try:
        try:
            raise OSError("disk")
        finally:
            print("inner finally")
    except OSError:
        print("outer handler")
    finally:
        print("outer finally")

nested_finally()
