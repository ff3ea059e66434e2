# A class raised by name is called without arguments: its own __init__,
# which takes none, runs.
class NoArgs(Exception):
    def __init__(self):
        self.note = "made"


class Bare(Exception):
    def __init__(self):
        pass


for cls in (NoArgs, Bare):
    try:
        raise cls
    except Exception as e:
        print(type(e).__name__, e.args, getattr(e, "note", None))
