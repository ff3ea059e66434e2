import sys

print('via print', 1, sep='-')
n = sys.stdout.write('written\n')
print(n)
print(sys.stdout.write('abcdef'[2:5]))
print('flush', flush=True)
sys.stdout.flush()
for name in ('stdin', 'stdout', 'stderr'):
    print(name, hasattr(getattr(sys, name), 'write'))
