class K:
    def __hash__(s):
        return 1
    def __eq__(s, o):
        d.clear()
        return False
d = {K(): 1}
d.get(K())
