# Widths and field numbers too large for a machine word: the width asks for
# more memory than there is, the field number names no argument.
cases = [
    lambda: "%99999999999d" % 1,
    lambda: b"%99999999999d" % 1,
    lambda: "{:99999999999}".format(1),
    lambda: "{0:<99999999999}".format("x"),
    lambda: "{99999999999}".format(1),
    lambda: "{4294967296}".format(1, 2),
]
for make in cases:
    try:
        make()
        print("no error")
    except (MemoryError, IndexError) as e:
        print(type(e).__name__)
