# print with sep, end, flush and file, and the errors for bad keyword values.
print()
print(1, 2, 3)
print(1, 2, 3, sep="")
print(1, 2, 3, sep=", ", end=".\n")
print("a", "b", sep=None, end=None)
print("no newline", end="")
print(" -- continued")
print([1, "two"], (3,), {"k": None}, "str", b"bytes", 1.5, None, True)
print(*range(5))
print(*"abc", sep="|")

class Sink:
    def __init__(self):
        self.parts = []
        self.flushed = 0
    def write(self, s):
        self.parts.append(s)
    def flush(self):
        self.flushed += 1

sink = Sink()
print(1, "two", [3], file=sink)
print("x", sep="-", end="", file=sink)
print(file=sink, flush=True)
print(sink.parts, sink.flushed)
print("to None", file=None)

for kwargs in ({"sep": 5}, {"end": 1}, {"bogus": 1}, {"file": 5}):
    try:
        print("x", **kwargs)
    except Exception as e:
        print(type(e).__name__)

class Shown:
    def __str__(self):
        return "str form"
    def __repr__(self):
        return "repr form"
print(Shown(), [Shown()])
