# .exp: the board has no __setattr__ hook: a store goes straight into the instance
class Doubling:
    def __setattr__(self, name, value):
        object.__setattr__(self, name, value * 2)
    def __getattr__(self, name):
        return "missing " + name

d = Doubling()
d.n = 4
print(d.n, d.other)
