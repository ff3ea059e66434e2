# Word counts: lines of generated text split into 2-to-6-letter words,
# counted into a dict that grows to a few thousand str keys while the
# lines, their word lists and the repeated words come and go around it.
SYLLABLES = ["ba", "ce", "di", "fo", "gu", "ha", "je", "ki", "lo", "mu", "na", "pe",
             "ri", "so", "tu", "va", "we", "xi", "yo", "zu", "bra", "cle", "dri",
             "flo", "gru", "pla", "sti", "tro", "ska", "spe", "ar", "en", "ix", "on",
             "ul", "am", "ed", "is", "ot", "up", "sha", "che", "thi", "pho", "qua",
             "mi", "ne", "ro", "sa", "te", "wu", "kra", "ble", "du", "go"]


def make_line(state, n_words):
    words = []
    n = len(SYLLABLES)
    for _ in range(n_words):
        state = (state * 1103515245 + 12345) % 2147483648
        a = (state >> 8) % n
        b = (state >> 16) % (n + 12)
        # One word in four is a single syllable; the rest take two.
        words.append(SYLLABLES[a] if b >= n else SYLLABLES[a] + SYLLABLES[b])
    return state, " ".join(words)


def run(n_lines, n_words):
    counts = {}
    state = 2024
    for _ in range(n_lines):
        state, line = make_line(state, n_words)
        for w in line.split():
            counts[w] = counts.get(w, 0) + 1
    top = max(counts.values())
    weight = sum(len(w) * c for w, c in counts.items()) % 1000003
    return len(counts), top, weight


result = run(20000, 12)
assert result == (3080, 831, 8904), result
print(result)
