# The traceback lists frames without source lines, unlike CPython: compared with a .exp file.
# An uncaught exception prints a traceback with the line of every frame.
def level_two(n):
    if n > 0:
        return level_two(n - 1)
    raise ValueError("deep")


def level_one():
    print("about to fail")
    level_two(1)


level_one()
