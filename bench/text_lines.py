# Text built line by line and split again: a report of comma-separated
# records written line by line into a StringIO, or appended to a list that
# is joined, then split into lines and fields and parsed back, in rounds.
import io

CITIES = ["oslo", "lima", "kyiv", "rome", "baku", "suva", "apia", "doha"]


def make_line(i, state):
    return "%d,%s,%d,%s\n" % (i, CITIES[state % 8], (state >> 9) % 5000, "x" * ((state >> 20) % 12))


def build(n, state, use_stringio):
    """The text of [n] lines, written to a StringIO or appended to a list
    that is joined at the end."""
    out = io.StringIO() if use_stringio else []
    add = out.write if use_stringio else out.append
    for i in range(n):
        state = (state * 1103515245 + 12345) % 2147483648
        add(make_line(i, state))
    return state, out.getvalue() if use_stringio else "".join(out)


def parse(text):
    total = 0
    cities = {}
    for line in text.split("\n"):
        if not line:
            continue
        fields = line.split(",")
        total += int(fields[2]) + len(fields[3])
        cities[fields[1]] = cities.get(fields[1], 0) + 1
    return total, cities


def run(rounds, n):
    state = 5
    check = 0
    for r in range(rounds):
        state, text = build(n, state, r % 2 == 0)
        total, cities = parse(text)
        check = (check + total + len(text) + cities["oslo"]) % 1000003
    return check


result = run(64, 1500)
assert result == 463003, result
print(result)
