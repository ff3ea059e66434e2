class E:
    def __eq__(s, o):
        L.clear()
        return True
L = [E() for i in range(5)]
M = [E() for i in range(5)]
L < M
