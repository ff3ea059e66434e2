# Dicts and sets: counting words with get(), membership in a set, and the
# word list rebuilt in rounds so the heap stays small.
def run(rounds, n):
    counts = {}
    seen = set()
    for r in range(rounds):
        words = ["w%d" % ((i * 7 + r) % 97) for i in range(n)]
        for w in words:
            counts[w] = counts.get(w, 0) + 1
            if w not in seen:
                seen.add(w)
    return len(seen), max(counts.values()), min(counts.values())


result = run(600, 2000)
assert result == (97, 12374, 12369), result
print(result)
