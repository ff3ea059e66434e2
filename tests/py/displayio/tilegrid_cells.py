# displayio and tilepalettemapper are the firmware's own modules: a tile
# grid's cells, sizes, properties and refusals, and a mapper's tables.
import displayio
import tilepalettemapper

bitmap = displayio.Bitmap(6, 4, 4)  # 3 x 2 tiles of 2 x 2
palette = displayio.Palette(4)
grid = displayio.TileGrid(bitmap, pixel_shader=palette, width=3, height=2, tile_width=2, tile_height=2,
                          default_tile=5, x=-3, y=7)
print(grid.width, grid.height, grid.tile_width, grid.tile_height, grid.x, grid.y)
print([grid[i] for i in range(6)])

# an int index runs along rows; a pair is (column, row)
for i, cell in [(0, (0, 0)), (2, (2, 0)), (3, (0, 1)), (5, (2, 1))]:
    grid[cell] = i
    print(i, grid[i] == i)

whole = displayio.TileGrid(bitmap, pixel_shader=palette)
print("default tile size", whole.tile_width, whole.tile_height, whole.width, whole.height)

# contains: parent coordinates, [x, x + width * tile_width)
for point in [(-3, 7, 0), (2, 10, 9), (3, 7, 0), (-4, 7, 0), (0, 11, 0)]:
    print(point, grid.contains(point))

for name in ["hidden", "flip_x", "flip_y", "transpose_xy"]:
    setattr(grid, name, True)
    print(name, getattr(grid, name))
grid.x = 12
grid.y = -5
print(grid.x, grid.y)
other_palette = displayio.Palette(2)
grid.pixel_shader = other_palette
print(grid.pixel_shader is other_palette)
same_size = displayio.Bitmap(6, 4, 2)
grid.bitmap = same_size
print(grid.bitmap is same_size)


def attempt(what, op):
    try:
        op()
        print(what, "no error")
    except Exception as e:
        print(what, type(e).__name__, e)


def store(index, value):
    grid[index] = value


attempt("cell 6", lambda: grid[6])
attempt("cell -1", lambda: grid[-1])
attempt("column 3", lambda: grid[3, 0])
attempt("row 2", lambda: grid[0, 2])
attempt("tile 6", lambda: store(0, 6))
attempt("tile -1", lambda: store(0, -1))
attempt("slice", lambda: grid[0:2])
attempt("store None", lambda: store(0, None))
attempt("bitmap type", lambda: displayio.TileGrid(palette, pixel_shader=palette))
attempt("shader type", lambda: displayio.TileGrid(bitmap, pixel_shader=bitmap))
attempt("tile width", lambda: displayio.TileGrid(bitmap, pixel_shader=palette, tile_width=4))
attempt("tile height", lambda: displayio.TileGrid(bitmap, pixel_shader=palette, tile_height=3))
attempt("new bitmap size", lambda: setattr(grid, "bitmap", displayio.Bitmap(4, 6, 2)))
attempt("set shader type", lambda: setattr(grid, "pixel_shader", bitmap))
try:
    grid.width = 2
except AttributeError:
    print("read-only width refused")


class Sub(displayio.TileGrid):
    def __init__(self):
        attempt("uninitialised subclass", lambda: self.x)
        attempt("uninitialised in a group", lambda: displayio.Group().append(self))
        super().__init__(bitmap, pixel_shader=palette, x=4)


sub = Sub()
host = displayio.Group()
host.append(sub)
print("subclass", sub.x, host[0] is sub)

# a mapper copies the grid's size when it is given to it
mapper = tilepalettemapper.TilePaletteMapper(palette, 3)
print("unbound", mapper.width, mapper.height, mapper.tilegrid)
attempt("unbound cell", lambda: mapper[0])
mapped = displayio.TileGrid(bitmap, pixel_shader=mapper, width=2, height=2, tile_width=2, tile_height=2)
print("bound", mapper.width, mapper.height, mapper.tilegrid is mapped, mapper.pixel_shader is palette)
print(mapper[0], mapper[1, 1])
mapper[1, 1] = [3]
print(mapper[3], mapper[0])


def map_store(index, value):
    mapper[index] = value


attempt("value past palette", lambda: map_store(0, [4]))
attempt("too many values", lambda: map_store(0, [0, 1, 2, 3]))
attempt("cell past grid", lambda: mapper[2, 0])
attempt("second grid", lambda: displayio.TileGrid(bitmap, pixel_shader=mapper))
attempt("mapper shader type", lambda: tilepalettemapper.TilePaletteMapper(mapper, 2))
converter = displayio.ColorConverter()
over_converter = tilepalettemapper.TilePaletteMapper(converter, 2)
grid.pixel_shader = over_converter
print("converter tables", over_converter[0], over_converter.width, over_converter.height)
over_converter[2] = [0xFFFFFF]
print(over_converter[2])


def converter_store(value):
    over_converter[2] = value


attempt("colour past 24 bits", lambda: converter_store([0x1000000]))

# a file-backed bitmap is a pixel source too
import os
import struct

NAME = "_tilegrid_scratch.bmp"
width, height = 8, 2
stride = (width * 8 + 31) // 32 * 4
table = b"".join(struct.pack("<I", c) for c in (0x000000, 0xFFFFFF))
offset = 14 + 40 + len(table)
with open(NAME, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", offset + stride * height, 0, 0, offset))
    f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, stride * height, 0, 0, 2, 0))
    f.write(table + bytes(stride * height))
on_disk = displayio.OnDiskBitmap(NAME)
file_grid = displayio.TileGrid(on_disk, pixel_shader=on_disk.pixel_shader, tile_width=4, width=2)
print("file grid", file_grid.width, file_grid.tile_width, file_grid.tile_height, file_grid.bitmap is on_disk)
file_grid[1] = 1
print(file_grid[1])
attempt("file bitmap of other size", lambda: setattr(file_grid, "bitmap", displayio.Bitmap(4, 2, 2)))
file_grid.bitmap = displayio.Bitmap(8, 2, 2)
print("file grid swapped", type(file_grid.bitmap).__name__)
os.remove(NAME)
