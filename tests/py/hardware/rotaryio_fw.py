# rotaryio on a bare DK: a new encoder starts at 0 with divisor 4, position
# and divisor are plain read/write integers, the argument checks, and use
# after deinit (also through the context manager and the finaliser).
import board
import gc
import rotaryio
from rotaryio import IncrementalEncoder


def check(f):
    try:
        r = f()
        print("ok", r)
    except Exception as e:
        print(type(e).__name__, e)


print(list(rotaryio.__dict__), [n for n in IncrementalEncoder.__dict__])
enc = IncrementalEncoder(board.D2, board.D3)
print(enc.position, enc.divisor)
enc.position = -7
enc.divisor = 2
print(enc.position, enc.divisor)
print(IncrementalEncoder(board.D4, board.D5, divisor=1).divisor)
print(IncrementalEncoder(pin_b=board.D6, pin_a=board.D7).divisor)
check(lambda: IncrementalEncoder(board.D2))
check(lambda: IncrementalEncoder(board.D2, None))
check(lambda: IncrementalEncoder(board.D2, board.D3, divisor=1.5))


def set_position():
    enc.position = "1"


check(set_position)
enc.deinit()
enc.deinit()
check(lambda: enc.position)
check(lambda: enc.divisor)

with IncrementalEncoder(board.D8, board.D9) as e:
    print(e.position)
check(lambda: e.position)

# Encoders dropped without deinit are released by the collector.
for i in range(20):
    IncrementalEncoder(board.D10, board.D11)
gc.collect()
print(IncrementalEncoder(board.D10, board.D11).position)
