# Encoder: prints the position of a rotary encoder on D2 and D3 whenever
# it changes; one click of the knob is one step.
import time

import board
import rotaryio

encoder = rotaryio.IncrementalEncoder(board.D2, board.D3)

last = None
while True:
    position = encoder.position
    if position != last:
        print("position", position)
        last = position
    time.sleep(0.01)
