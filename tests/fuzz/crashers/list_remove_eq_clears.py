class E:
    def __eq__(s, o):
        L.clear()
        return True
L = [1] * 10
L.remove(E())
