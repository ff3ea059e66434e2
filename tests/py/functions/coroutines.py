# Coroutines: async def functions make coroutine objects, driven by send()
# like generators; await delegates to another coroutine or to __await__.


async def double(x):
    return x * 2


class Suspend:
    def __init__(self, tag):
        self.tag = tag

    def __await__(self):
        got = yield self.tag
        return got


async def main(n):
    a = await double(n)
    b = await Suspend("first")
    c = await Suspend("second")
    return [a, b, c]


def run(coro, replies):
    # A minimal driver: answers each suspension with the next reply.
    sent = None
    try:
        while True:
            tag = coro.send(sent)
            print("suspended at", tag)
            sent = replies.pop(0)
    except StopIteration as e:
        return e.value


c = main(1)
print(type(c).__name__)
c.close()
print(run(main(21), ["x", "y"]))


async def failing():
    await Suspend("before failure")
    raise ValueError("inside coroutine")


c = failing()
print(c.send(None))
try:
    c.send(None)
except ValueError as e:
    print("ValueError", e)


async def catches():
    try:
        await Suspend("waiting")
    except KeyError:
        return "caught KeyError"


c = catches()
print(c.send(None))
try:
    c.throw(KeyError("k"))
except StopIteration as e:
    print(e.value)

c = catches()
c.send(None)
c.close()
print("closed")
