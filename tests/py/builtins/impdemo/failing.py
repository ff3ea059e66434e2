# Raises while it is imported, so it must not stay in sys.modules.
if __name__ != "__main__":
    from . import counter
    counter.failing_runs += 1
    raise ValueError("failing on purpose")
