# A package that import_files.py imports. Run on its own, as every program
# in this folder is, it does nothing.
if __name__ != "__main__":
    from . import counter
    from .counter import base as sibling_value
    greeting = "hello from " + __name__
