# Firmware-only: what os says about the board, its random bytes, getenv
# without a settings file, the root folder and bad path arguments.
import os

u = os.uname()
print(u.sysname, u.nodename, u.release)
print(u.version)
print(u.machine, u[4] == u.machine, len(u))
print(os.sep)

for n in [0, 1, 16, 1000]:
    b = os.urandom(n)
    print(n, type(b).__name__, len(b))
draws = [os.urandom(16) for _ in range(4)]
print(len(set(draws)), any(os.urandom(64)))
try:
    os.urandom(-1)
except ValueError:
    print("urandom(-1) ValueError")

# A host folder has no settings file.
print(os.getenv("CORVY_HEAP_START_SIZE"), os.getenv("X", "dflt"), os.getenv("X", default=3))
try:
    os.getenv(1)
except TypeError:
    print("getenv(1) TypeError")

# ".." never climbs above the root.
for path in ["/", "..", "/../..", "/./..", "/.."]:
    os.chdir(path)
    print(repr(path), os.getcwd())
st = os.stat("/")
print(st[0], st[1:])
print("os_fw.py" in os.listdir("/"), "os_fw.py" in os.listdir())
print(os.sync())

for bad in ["a\x00b", 5, None]:
    for fun in [os.stat, os.listdir, os.mkdir, os.remove, os.chdir]:
        try:
            fun(bad)
            print(fun, "no error")
        except (ValueError, TypeError) as e:
            print(type(e).__name__, end=" ")
    print()
