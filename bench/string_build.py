# String building: formatting, concatenation and join.
def run(n):
    parts = []
    for i in range(n):
        parts.append("%d:%s" % (i, "x" * (i % 7)))
    text = ",".join(parts)
    total = 0
    for piece in text.split(","):
        total += len(piece)
    return total


result = run(2000)
expected = sum(len("%d:%s" % (i, "x" * (i % 7))) for i in range(2000))
assert result == expected, result
print(result)
