# Imports cycle_b, which imports this module back while it is half done.
if __name__ != "__main__":
    done = False
    from . import cycle_b
    done = True
