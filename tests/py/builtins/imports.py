# Importing built-in modules, the import errors, __import__, and assigning
# into builtins.
import sys
import gc
import sys as system
from sys import byteorder
print(sys is system, byteorder)
print(sys.__name__, gc.__name__)
print(type(sys).__name__)
print(__import__("sys") is sys)
print(__name__)

for name in ("nosuch_module_here", "sys.nosuch", "gc.sub"):
    try:
        __import__(name)
    except ImportError as e:
        print(name, "ImportError")

try:
    import nosuch_module_here
except ImportError:
    print("import statement ImportError")
try:
    from sys import nosuch_attribute
except ImportError:
    print("from-import ImportError")
try:
    from . import anything
except ImportError:
    print("relative ImportError")
try:
    __import__("sys", None, None, None, -1)
except ValueError:
    print("negative level ValueError")
try:
    __import__("")
except ValueError:
    print("empty name ValueError")

import builtins
print(builtins.len("abc"), builtins.__name__)
old_print = builtins.print
def tagged(*args, **kwargs):
    old_print("tagged:", *args, **kwargs)
builtins.print = tagged
print("hello")
builtins.print = old_print
print("back")
builtins.my_global_name = 42
print(my_global_name)
del builtins.my_global_name
try:
    my_global_name
except NameError:
    print("NameError after del")

import __main__
print(__main__.__name__)
marker = "main namespace"
print(__main__.marker)
