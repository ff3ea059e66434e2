# A subclass that reads a property of its native base before super().__init__()
# made the native part gets the board's NotImplementedError (CPython has no
# native bases to compare with); methods and property writes already did.
import displayio


def attempt(label, fn):
    try:
        fn()
        print(label, "no error")
    except NotImplementedError as e:
        print(label, "NotImplementedError:", e)


class EarlyPalette(displayio.Palette):
    def __init__(self):
        self.dither


class EarlyBitmap(displayio.Bitmap):
    def __init__(self):
        self.width


class EarlyWrite(displayio.Palette):
    def __init__(self):
        self.dither = True


class Proper(displayio.Palette):
    def __init__(self):
        super().__init__(2)
        print("after init, dither =", self.dither)


attempt("palette read", EarlyPalette)
attempt("bitmap read", EarlyBitmap)
attempt("palette write", EarlyWrite)
attempt("after super", Proper)
