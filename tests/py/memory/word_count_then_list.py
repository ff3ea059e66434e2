# Counting the words of generated text into a dict leaves small str keys
# spread over the heap by the temporary lines and word lists around them;
# a list that needs one long run of memory must still fit afterwards.
SEED = 7
LETTERS = "etaoinshrdlu"


def rnd(n):
    global SEED
    SEED = (SEED * 1103515245 + 12345) % 2147483648
    return (SEED >> 10) % n


def line(n_words):
    words = []
    for _ in range(n_words):
        size = 2 + rnd(5)
        words.append("".join(LETTERS[rnd(len(LETTERS))] for _ in range(size)))
    return " ".join(words)


counts = {}
for _ in range(276):
    for w in line(8).split():
        counts[w] = counts.get(w, 0) + 1
print(len(counts), max(counts.values()), sum(len(w) for w in counts))
table = [0] * 1500
print(len(table))
