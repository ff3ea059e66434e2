# Float conversions of both formatting languages. Floats are single
# precision here, so every value below is exactly representable in single
# precision, every precision stays within its 7 significant digits, and no
# value is cut exactly halfway where rounding half to even and half away
# from zero would differ: then the text is the same as CPython's.


def show(label, f):
    try:
        r = f()
    except Exception as e:
        r = type(e).__name__
    print(label, repr(r))


values = [0.0, 1.5, -5.5, 0.75, 1024.0, 3.0, 100.0, -7.0, 65536.0]
for spec in ['%f', '%.2f', '%8.3f', '%-8.1f|', '%08.2f', '%+.1f', '% .1f', '%.0f', '%e', '%.2e',
             '%E', '%g', '%G', '%10.4g', '%-+9.2e|', '%5s', '%r']:
    for v in values:
        show(spec + ' % ' + repr(v), lambda: spec % v)
show('%d of float', lambda: '%d %i %u' % (2.75, -2.75, 9.5))
show('%f of int', lambda: '%.1f %e' % (3, 2))
show('%f of text', lambda: '%f' % 'x')
show('%5.2f|%-4d|%x|%#o', lambda: '%5.2f|%-4d|%x|%#o' % (3.140625, 7, 255, 8))

for spec in ['', 'f', '.2f', '8.3f', '<9.2f', '^9.1f', '*>9.1f', '09.2f', '=+9.2f', '+.1f', ' .1f',
             'e', '.3e', 'E', 'g', '.3g', 'G', '10g', '%', '.1%', '>8.0%', 'n', '10', '<10', '06']:
    for v in values:
        show('{:' + spec + '} ' + repr(v), lambda: ('{:' + spec + '}').format(v))
show('{:06.2f} -1.5', lambda: '{:06.2f}'.format(-1.5))
show('int with float codes', lambda: '{:.2f} {:e} {:%} {:g}'.format(3, 2, 1, 5))
show('bool with f', lambda: '{:.1f}'.format(True))
show('plain', lambda: '{} {} {!r}'.format(1.5, -0.25, 2.0))
show('f-string', lambda: f'{1.5:>6.2f}|{0.125:.3e}')
show('d of float', lambda: '{:d}'.format(1.5))
show('x of float', lambda: '{:x}'.format(1.5))
show('s of float', lambda: '{:s}'.format(1.5))
show('c of float', lambda: '{:c}'.format(1.5))

for v in [float('inf'), float('-inf'), float('nan')]:
    print('%f %e %g %5.1f' % (v, v, v, v), '{:f} {:>6} {:+g}'.format(v, v, v))
