# .exp: the board prints tracebacks without source lines; the chain shows the cause before the final error
def parse(text):
    try:
        return int(text)
    except ValueError as e:
        raise KeyError("bad " + text) from e

def load():
    try:
        parse("x1")
    except KeyError:
        raise RuntimeError("load failed")

load()
