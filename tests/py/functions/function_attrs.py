# Attributes of functions: __name__ and __globals__, for plain, generator
# and nested functions, lambdas and methods.


def plain():
    return 1


def gen():
    yield 1


def outer():
    v = 1

    def inner():
        return v

    return inner


class K:
    def meth(self):
        pass


print(plain.__name__, gen.__name__, outer().__name__, (lambda: 0).__name__)
print(K.meth.__name__, K().meth.__name__)
print(plain.__globals__ is globals(), outer().__globals__ is globals())
print(plain.__globals__["plain"] is plain)
print(type(plain).__name__, type(gen()).__name__)
print(callable(plain), callable(gen), callable(outer()), callable(K().meth), callable(1))

try:
    plain.__nothing__
except AttributeError:
    print("AttributeError")


# Functions see the globals of their module at call time.
def reads_global():
    return later


later = "bound later"
print(reads_global())
later = "rebound"
print(reads_global())


def writes_global():
    global counter
    counter += 1


counter = 0
writes_global()
writes_global()
print(counter)
