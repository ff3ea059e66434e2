# Lists of tuples: records (name, group, score) built from strings and
# integers, sorted whole, by a key and in place, in rounds over fresh data;
# a round's list and its sorted copies are alive together. The checks read
# only what an unstable sort leaves the same.
FIRST = ["ada", "bo", "cy", "dee", "eli", "fay", "gus", "hal", "ivy", "jo", "kai", "lu"]
LAST = ["smith", "jones", "brown", "lee", "khan", "diaz", "wong", "kim", "novak", "ito"]


def make_records(state, n):
    records = []
    for i in range(n):
        state = (state * 1103515245 + 12345) % 2147483648
        name = FIRST[state % 12] + " " + LAST[(state >> 8) % 10] + str(i % 97)
        records.append((name, (state >> 12) % 16, (state >> 16) % 10000))
    return state, records


def sort_round(state, n):
    state, records = make_records(state, n)
    by_all = sorted(records)
    by_score = sorted(records, key=lambda r: (r[2], r[0]))
    records.sort(key=lambda r: r[1], reverse=True)
    check = (len(by_all[0][0]) + by_all[-1][2] + by_score[n // 2][2] + records[0][1]
             + records[-1][1])
    return state, check


def run(rounds, n):
    state = 99
    check = 0
    for _ in range(rounds):
        state, c = sort_round(state, n)
        check = (check + c) % 1000003
    return check


result = run(100, 1200)
assert result == 937839, result
print(result)
