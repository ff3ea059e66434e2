# Error paths of generators.


def simple():
    yield 1
    yield 2


# Sending a value into a generator that has not started.
g = simple()
try:
    g.send(1)
except TypeError:
    print("TypeError on send to new generator")
# ... which leaves it usable; send(None) starts it.
print(g.send(None), next(g))


# A StopIteration escaping from the body becomes a RuntimeError.
def raises_stop():
    yield 1
    raise StopIteration


g = raises_stop()
print(next(g))
try:
    next(g)
except RuntimeError as e:
    print("RuntimeError", e)
# ... and the generator is finished.
print(list(g))


def raises_stop_value():
    yield 1
    raise StopIteration(42)


try:
    list(raises_stop_value())
except RuntimeError as e:
    print("RuntimeError in list()", e)


# A generator that yields while closing.
done = []


def stubborn():
    while not done:
        try:
            yield 1
        except GeneratorExit:
            print("ignoring exit")


g = stubborn()
next(g)
try:
    g.close()
except RuntimeError as e:
    print("RuntimeError", e)
# It is still suspended and can be run to its end.
done.append(True)
print(list(g))


# A generator that raises something else while closing: it propagates.
def other_on_close():
    try:
        yield 1
    except GeneratorExit:
        raise ValueError("while closing")


g = other_on_close()
next(g)
try:
    g.close()
except ValueError as e:
    print("ValueError", e)


# A generator that resumes itself.
def recursive():
    yield next(me)


me = recursive()
try:
    next(me)
except ValueError as e:
    print("ValueError", e)


# An exception in the body ends the generator.
def fails():
    yield 1
    raise KeyError("gone")


g = fails()
next(g)
try:
    next(g)
except KeyError:
    print("KeyError")
try:
    next(g)
except StopIteration:
    print("StopIteration after failure")


# throw into a new generator raises it at once, the body never runs.
g = simple()
try:
    g.throw(IndexError("early"))
except IndexError as e:
    print("IndexError", e)
print(list(g))

# Argument binding errors come from the call, before any generator exists.
try:
    simple(1)
except TypeError:
    print("TypeError binding")

# send() and throw() take their arguments.
g = simple()
try:
    g.send()
except TypeError:
    print("TypeError send()")
try:
    g.throw()
except TypeError:
    print("TypeError throw()")


# A non-exception thrown in.
def guarded():
    try:
        yield 1
    except TypeError:
        yield "TypeError inside"


g = guarded()
next(g)
print(g.throw(TypeError))


# Exceptions raised by a finally block during close propagate.
def bad_finally():
    try:
        yield 1
    finally:
        raise OSError("from finally")


g = bad_finally()
next(g)
try:
    g.close()
except OSError as e:
    print("OSError", e)


# yield from something that isn't iterable.
def bad_delegate():
    yield from 5


try:
    next(bad_delegate())
except TypeError:
    print("TypeError yield from int")
