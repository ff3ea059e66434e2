# Small whole programs mixing the language: an expression evaluator, a sieve, a word index, a state machine,
# a text wrapper and a matrix product.
def tokenize(src):
    tokens, i = [], 0
    while i < len(src):
        c = src[i]
        if c.isspace():
            i += 1
        elif c.isdigit():
            j = i
            while j < len(src) and src[j].isdigit():
                j += 1
            tokens.append(("num", int(src[i:j])))
            i = j
        elif c in "+-*/()%":
            tokens.append(("op", c))
            i += 1
        else:
            raise SyntaxError("bad char %r at %d" % (c, i))
    return tokens

class Parser:
    def __init__(self, tokens):
        self.tokens = tokens
        self.pos = 0
    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else (None, None)
    def take(self):
        tok = self.peek()
        self.pos += 1
        return tok
    def expr(self):
        value = self.term()
        while self.peek()[1] in ("+", "-"):
            op = self.take()[1]
            value = value + self.term() if op == "+" else value - self.term()
        return value
    def term(self):
        value = self.factor()
        while self.peek()[1] in ("*", "/", "%"):
            op = self.take()[1]
            rhs = self.factor()
            if op == "*":
                value *= rhs
            elif op == "/":
                value //= rhs
            else:
                value %= rhs
        return value
    def factor(self):
        kind, val = self.take()
        if kind == "num":
            return val
        if val == "-":
            return -self.factor()
        if val == "(":
            v = self.expr()
            if self.take()[1] != ")":
                raise SyntaxError("expected )")
            return v
        raise SyntaxError("unexpected %r" % (val,))

for src in ["1 + 2 * 3", "(1 + 2) * 3", "-7 / 2", "2 * (3 + 4) % 5", "100000 * 100000 * 100000", "((2))", "1 +", "3 $ 4",
            "7 / 0"]:
    try:
        print(src, "=", Parser(tokenize(src)).expr())
    except SyntaxError as e:
        print(src, "SyntaxError", e.args[0])
    except ZeroDivisionError:
        print(src, "ZeroDivisionError")

def sieve(n):
    is_p = [True] * (n + 1)
    is_p[0] = is_p[1] = False
    for i in range(2, n + 1):
        if i * i > n:
            break
        if is_p[i]:
            for k in range(i * i, n + 1, i):
                is_p[k] = False
    return [i for i, p in enumerate(is_p) if p]
primes = sieve(1000)
print(len(primes), primes[:10], primes[-3:], sum(primes))

text = """the quick brown fox jumps over the lazy dog
the dog barks and the fox runs
quick quick slow"""
index = {}
for lineno, line in enumerate(text.split("\n"), 1):
    for word in line.split():
        index.setdefault(word, []).append(lineno)
for word in sorted(index, key=lambda w: (-len(index[w]), w))[:5]:
    print(word, index[word])

class Turnstile:
    transitions = {("locked", "coin"): "unlocked", ("locked", "push"): "locked",
                   ("unlocked", "push"): "locked", ("unlocked", "coin"): "unlocked"}
    def __init__(self):
        self.state = "locked"
        self.history = []
    def feed(self, *events):
        for e in events:
            new = self.transitions.get((self.state, e))
            if new is None:
                raise ValueError("bad event " + e)
            self.history.append("%s-%s->%s" % (self.state, e, new))
            self.state = new
        return self
t = Turnstile().feed("push", "coin", "coin", "push")
print(t.state, t.history)
try:
    t.feed("kick")
except ValueError as e:
    print(e.args[0])

def wrap(text, width):
    lines, cur = [], ""
    for word in text.split():
        if cur and len(cur) + 1 + len(word) > width:
            lines.append(cur)
            cur = word
        else:
            cur = cur + " " + word if cur else word
    if cur:
        lines.append(cur)
    return lines
for w in (10, 20, 40):
    print(w, wrap(text, w)[:4])

def matmul(a, b):
    return [[sum(x * y for x, y in zip(row, col)) for col in zip(*b)] for row in a]
m = [[1, 2], [3, 4]]
p = m
for _ in range(10):
    p = matmul(p, m)
print(p, matmul([[1, 0, 2]], [[1], [2], [3]]))

def run_queue(jobs):
    queue = list(jobs)
    done = []
    tick = 0
    while queue:
        name, left = queue.pop(0)
        tick += 1
        if left > 1:
            queue.append((name, left - 1))
        else:
            done.append((name, tick))
    return done
print(run_queue([("a", 3), ("b", 1), ("c", 2)]))
def collatz_len(n, cache={1: 1}):
    path = []
    while n not in cache:
        path.append(n)
        n = n // 2 if n % 2 == 0 else 3 * n + 1
    length = cache[n]
    for v in reversed(path):
        length += 1
        cache[v] = length
    return length
best = max(range(1, 3000), key=collatz_len)
print(best, collatz_len(best))
