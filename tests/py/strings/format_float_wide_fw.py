# Fixed forms of single-precision values far from the point: the shortest
# digits that read back, padded with zeros, never the exponent form.
vals = [1e38, -3.4e38, 2.0**100, 2.0**127, 1e20, 1.2345678e25, 3e-30, 1.5e-40]
for v in vals:
    print(repr(v), "{:.2f}".format(v), "%.1f" % v, "{:f}".format(v), "{:.0f}".format(v))
    print("{:,>60.3F}".format(v))
    print("{:.35e}".format(v), "{:.50g}".format(v), "{:.3%}".format(v))
# Rounding at the last place of a long fixed form, carries included.
for v in [1.25e-28, 9.9999995e-31, 4.9e-31, 5.1e-31, 9.5e-31, 1e-45]:
    print("{:.30f}".format(v), "{:.31f}".format(v), "{:.45f}".format(v))
# Huge precisions ask for more memory than there is.
for f in ["{:.2147483647f}", "{:.2000000000e}", "{:.1000000000%}"]:
    try:
        f.format(1.5)
        print("no error")
    except MemoryError as e:
        print("MemoryError")
