if __name__ != "__main__":
    from . import cycle_a
    saw_partial = not cycle_a.done
