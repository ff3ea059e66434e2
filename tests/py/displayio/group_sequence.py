# displayio is the firmware's own module: a Group's membership operations are
# checked against a plain list given the same operations, so the expected
# output is only the agreement and the messages of the refusals.
import displayio

bitmap = displayio.Bitmap(4, 4, 2)
palette = displayio.Palette(2)


def grid():
    return displayio.TileGrid(bitmap, pixel_shader=palette)


class MyGrid(displayio.TileGrid):
    pass


class MyGroup(displayio.Group):
    pass


layers = [grid(), grid(), displayio.Group(), MyGrid(bitmap, pixel_shader=palette), MyGroup(), grid()]
group = displayio.Group()
model = []


def same(what):
    got = [group[i] for i in range(len(group))]
    ok = len(got) == len(model) and all(a is b for a, b in zip(got, model)) and bool(group) == bool(model)
    print(what, "ok" if ok else "MISMATCH")


def both(what, op):
    op(group)
    op(model)
    same(what)


same("empty")
both("append", lambda s: s.append(layers[0]))
both("insert end", lambda s: s.insert(1, layers[1]))
both("insert front", lambda s: s.insert(0, layers[2]))
both("insert negative", lambda s: s.insert(-1, layers[3]))
both("insert far", lambda s: s.insert(100, layers[4]))
print("index", group.index(layers[3]) == model.index(layers[3]), group[-1] is model[-1])
print("pop", group.pop() is model.pop(), group.pop(1) is model.pop(1), group.pop(-2) is model.pop(-2))
same("after pops")
both("remove", lambda s: s.remove(layers[1]))
group.append(layers[0])
group.append(layers[1])
model.append(layers[0])
model.append(layers[1])


def setitem(s):
    s[1] = layers[5]


both("setitem", setitem)


def delitem(s):
    del s[-1]


both("delitem", delitem)
order = {id(layers[i]): i for i in range(len(layers))}
both("sort key", lambda s: s.sort(key=lambda layer: order[id(layer)]))
both("sort reverse", lambda s: s.sort(key=lambda layer: order[id(layer)], reverse=True))

# refusals: nothing changes
before = len(group)


def attempt(what, op):
    try:
        op()
        print(what, "no error")
    except Exception as e:
        print(what, type(e).__name__, e)


attempt("twice", lambda: group.append(group[0]))
attempt("other group", lambda: displayio.Group().append(group[0]))
attempt("foreign", lambda: group.append(3))
attempt("palette", lambda: group.insert(0, palette))
attempt("missing index", lambda: group.index(grid()))
attempt("missing remove", lambda: group.remove(grid()))
attempt("slice", lambda: group[0:1])
attempt("pop empty", lambda: displayio.Group().pop())
attempt("bad index", lambda: group[10])
attempt("scale 0", lambda: displayio.Group(scale=0))
attempt("scale big", lambda: displayio.Group(scale=32768))
attempt("set scale 0", lambda: setattr(group, "scale", 0))
print("unchanged", len(group) == before)

# a removed layer can join another group
moved = group.pop(0)
other = displayio.Group(scale=2, x=3, y=-4)
other.append(moved)
print("rejoined", other[0] is moved, other.scale, other.x, other.y)
other.hidden = True
print("hidden", other.hidden)

# a key function that adds to the group while it sorts is refused, and the
# layer it tried stays free to join
sorting = displayio.Group()
sorting.append(grid())
sorting.append(grid())
extra = grid()


def sneaky(layer):
    sorting.append(extra)
    return 0


attempt("append during sort", lambda: sorting.sort(key=sneaky))
sorting.append(extra)
print("after sort", len(sorting), sorting[2] is extra)
