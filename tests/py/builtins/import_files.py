# Importing modules and packages from files beside the program: packages,
# submodules, relative imports, circular imports, a module that raises, and
# a file shadowing an extensible built-in module.
import sys
import impdemo.sub
print(impdemo.__name__, impdemo.sub.__name__, impdemo.sub.value)
print(impdemo.greeting, impdemo.sibling_value)
print("impdemo" in sys.modules, "impdemo.sub" in sys.modules, "impdemo.counter" in sys.modules)
from impdemo import sub as again
print(again is impdemo.sub)
from impdemo.sub import value
print(value)
import impdemo.sub as direct
print(direct is impdemo.sub, type(impdemo).__name__)
print(__import__("impdemo.sub") is impdemo)

for attempt in range(2):
    try:
        import impdemo.failing
    except ValueError as e:
        print("attempt", attempt, e)
print("impdemo.failing" in sys.modules, hasattr(impdemo, "failing"), impdemo.counter.failing_runs)

import impdemo.cycle_a
print(impdemo.cycle_a.done, impdemo.cycle_b.saw_partial)

try:
    import impdemo.missing
except ImportError:
    print("missing submodule ImportError")
try:
    from impdemo import missing_name
except ImportError:
    print("missing name ImportError")

import json
print(json.shadowed)
