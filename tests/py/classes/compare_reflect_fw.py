# .exp: a comparison whose left operand lacks the method is not retried reflected on the board, so it raises TypeError
class OnlyLt:
    def __init__(self, v):
        self.v = v
    def __lt__(self, o):
        return self.v < o.v

a, b = OnlyLt(1), OnlyLt(2)
for name, op in [("a < b", lambda: a < b), ("a > b", lambda: a > b), ("a <= b", lambda: a <= b),
                 ("sorted", lambda: [x.v for x in sorted([b, a])]),
                 ("min", lambda: min(a, b).v), ("max", lambda: max(a, b).v)]:
    try:
        print(name, op())
    except TypeError as e:
        print(name, "TypeError", e.args[0])
