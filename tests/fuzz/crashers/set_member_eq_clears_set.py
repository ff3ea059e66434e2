class K:
    def __hash__(s):
        return 1
    def __eq__(s, o):
        s2.clear()
        return False
s2 = set()
s2 = {K(), K()}
s2.add(K())
s2 = {K(), K()}
K() in s2
