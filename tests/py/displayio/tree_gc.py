# displayio is the firmware's own module: tile tables and member lists outlive
# collections while only the group holds the grids.
# heap: 64K
import displayio
import gc
b = displayio.Bitmap(10, 10, 256)
p = displayio.Palette(4)
grids = [displayio.TileGrid(b, pixel_shader=p, width=5, height=4, tile_width=1, tile_height=1, default_tile=7) for _ in range(20)]
g = displayio.Group()
for t in grids:
    g.append(t)
del grids
junk = []
for i in range(300):
    junk.append(bytearray(40))
gc.collect()
junk = None
for i in range(300):
    x = [i] * 10
gc.collect()
print(all(g[i][19] == 7 for i in range(len(g))), len(g))
