# Dict and set counting over words.
def run(n):
    words = ["w%d" % (i % 97) for i in range(n)]
    counts = {}
    for w in words:
        counts[w] = counts.get(w, 0) + 1
    distinct = set(words)
    return len(distinct), max(counts.values()), min(counts.values())


result = run(4000)
assert result == (97, 42, 41), result
print(result)
