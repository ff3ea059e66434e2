# Float texts longer than the formatter's buffer: long precisions and large
# values stay in the form asked for. The values are exact in single
# precision with few digits, so the text is the same in every precision.
vals = [1.5, 0.25, -0.125, 0.0, -0.0, 1e10, -4096.0, 1048576.0, 3.0, 0.0625]
fmts = ["{:.30f}", "{:.40f}", "{:.100f}", "{:+.60f}", "{: .27f}", "{:.24f}", "{:.30F}",
        "{:.30e}", "{:.100E}", "{:+.40e}", "{:.18e}", "{:.19e}",
        "{:.30%}", "{:.40g}", "{:.100G}",
        "{:>80.40f}", "{:*<70.40f}", "{:^90.40f}", "{:=+70.40f}", "{:070.40f}"]
for f in fmts:
    for v in vals:
        print(f, f.format(v))
pcts = ["%.30f", "%.60f", "%+.45f", "%-70.40f|", "%70.40f", "%070.40f", "%.30e", "%.50E", "%.40g"]
for p in pcts:
    for v in vals:
        print(p, p % v)
    print(p, p % (1.5,))
print("%.*f" % (50, 0.75))
print("%*.*f|" % (-60, 40, 0.75))
# Values whose fixed text is long but fits the old size exactly.
for v in [1e10, 1024.0, 2.0**20]:
    for p in range(12, 22):
        print("{:.{}f}".format(v, p))
