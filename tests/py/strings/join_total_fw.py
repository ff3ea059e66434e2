# One long str or bytes joined many times: the total passes the 32-bit
# address space although every part fits, and is refused, never wrapped
# to a small buffer.
import gc


def attempt(f):
    try:
        r = f()
        print("joined", len(r))
    except OverflowError as e:
        print(type(e).__name__, e)


parts = [""] * 32769
sep = "y" * 131072
attempt(lambda: sep.join(parts))
parts = None
sep = None
gc.collect()
big = b"z" * 131072
parts = [big] * 32768
attempt(lambda: b"".join(parts))
