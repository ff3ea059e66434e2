# Strings: formatting, joining, splitting and slicing, in rounds.
def run(rounds, n):
    total = 0
    for r in range(rounds):
        parts = []
        for i in range(n):
            parts.append("%d:%s" % (i + r, "x" * (i % 7)))
        text = ",".join(parts)
        for piece in text.split(","):
            total += len(piece)
        total += text.count("xx") + len(text[len(text) // 3:].upper())
    return total


result = run(600, 1000)
assert result == 8458195, result
print(result)
