class E:
    def __eq__(s, o):
        L.clear()
        return False
L = [1] * 10
L.index(E())
