# The firmware's own module attributes (sys, gc, kuvio) and the messages
# and behaviours that differ from the desktop language by design.
import sys
import gc
import kuvio
print(sys.version)
print(sys.version_info)
print(sys.implementation)
print(sys.implementation.name, sys.implementation.version, sys.implementation._kuy)
print(sys.platform, sys.byteorder, sys.maxsize, sys.maxsize + 1)
print(type(sys.argv).__name__, sys.argv)
print(sys.path)
print(sys.modules)
import usys
print(usys is sys)
sys.path = ["/only"]
print(sys.path)
sys.path = ["", "/", "/lib"]

print(gc.isenabled())
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled())
print(gc.collect())
before = gc.mem_alloc()
keep = [i for i in range(100)]
print(gc.mem_alloc() > before, gc.mem_free() > 0)
print(type(gc.mem_free()).__name__, type(gc.mem_alloc()).__name__)

X = kuvio.const(5)
print(X, kuvio.const("text"))

try:
    pow(2, 3, 5)
except NotImplementedError as e:
    print("NotImplementedError:", e)
try:
    sorted([3, 1], None)
except TypeError as e:
    print("TypeError:", e)
try:
    max([])
except ValueError as e:
    print("ValueError:", e)
try:
    chr(0x110000)
except ValueError as e:
    print("ValueError:", e)
try:
    ord("ab")
except TypeError as e:
    print("TypeError:", e)
try:
    from . import x
except ImportError as e:
    print("ImportError:", e)
try:
    import nosuch
except ImportError as e:
    print("ImportError:", e)
try:
    sys.exit(3)
except SystemExit as e:
    print("SystemExit", e.args)
try:
    sys.exit()
except SystemExit as e:
    print("SystemExit", e.args)

print(round(0.125, 2), round(1.25, 1), round(-1.5), round(1e3, -2))
print(sys)
print(gc)
try:
    gc.anything = 1
except AttributeError as e:
    print("AttributeError:", e)
