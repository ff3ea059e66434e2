# Pin names are the board's: each raw pin prints under its first name in the
# board table, else as microcontroller.pin.<raw name>; the tables' orders.
import board
import microcontroller

print(board.LED, board.LED0, board.MCUBOOT_LED0, repr(board.GREEN_LED_0))
print(microcontroller.pin.P0_00)
print(board.LED is microcontroller.pin.P0_28, type(board.LED) is microcontroller.Pin)
print(board.board_id, board.__name__)

pins = microcontroller.pin.__dict__
print(len(pins))
for name in pins:
    print(name, pins[name])

print(list(board.__dict__))
