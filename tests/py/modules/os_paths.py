# os over a folder of the host: relative paths, the current folder, "..",
# listing, renaming and removing, and the errno of each failing call.
import os

SCRATCH = "_os_paths_scratch"


def clear(path):
    # Leftovers of an interrupted run.
    try:
        names = os.listdir(path)
    except OSError:
        return
    for name in names:
        sub = path + "/" + name
        if os.stat(sub)[0] & 0x4000:
            clear(sub)
        else:
            os.remove(sub)
    os.rmdir(path)


def put(name, data):
    with open(name, "w") as f:
        f.write(data)


def errno_of(fun, *args):
    try:
        fun(*args)
    except OSError as e:
        return e.errno
    return None


clear(SCRATCH)
top = os.getcwd()


def here():
    return os.getcwd()[len(top.rstrip("/")):]


os.mkdir(SCRATCH)
os.chdir(SCRATCH)
print(os.getcwd() == top.rstrip("/") + "/" + SCRATCH)
print(os.listdir(), os.listdir("."))

os.mkdir("a")
os.mkdir("a/b/")
put("a/one.txt", "1")
put("a/b/two.txt", "22")
print(sorted(os.listdir("a")), os.listdir("a/b"), os.listdir("a/b/"))

# Folders: the mode's folder bit; files: their size.
for path in ["a", "a/b", "a/one.txt", "a/b/two.txt", "a/b/../one.txt", "a/./b"]:
    st = os.stat(path)
    print(path, bool(st[0] & 0x4000), st[6] if not st[0] & 0x4000 else "-")

# The current folder through "..", and trailing separators.
for path in ["a", "b", "..", "b/", "../..", "a/b/../b", "../../a/", ".."]:
    os.chdir(path)
    print(path, "->", here())

# ".." above the top of a relative path only climbs back out.
os.chdir("a/b")
print(sorted(os.listdir("..")), os.listdir("../b"), os.listdir("../../a/b"))
os.chdir("../..")

os.rename("a/one.txt", "a/uno.txt")
os.rename("a/b", "a/c")
print(sorted(os.listdir("a")), os.listdir("a/c"))
with open("a/uno.txt") as f:
    print(f.read())

# Each failing call and its errno.
put("file", "x")
cases = [
    ("stat missing", os.stat, "missing"),
    ("stat in missing", os.stat, "missing/x"),
    ("listdir missing", os.listdir, "missing"),
    ("chdir missing", os.chdir, "missing"),
    ("mkdir existing", os.mkdir, "a"),
    ("mkdir existing file", os.mkdir, "file"),
    ("mkdir in missing", os.mkdir, "missing/x"),
    ("rmdir missing", os.rmdir, "missing"),
    ("remove missing", os.remove, "missing"),
    ("unlink missing", os.unlink, "missing"),
    ("rename missing", os.rename, "missing", "other"),
    # An empty path names nothing.
    ("stat empty", os.stat, ""),
    ("listdir empty", os.listdir, ""),
    ("chdir empty", os.chdir, ""),
    ("mkdir empty", os.mkdir, ""),
    ("rmdir empty", os.rmdir, ""),
    ("remove empty", os.remove, ""),
    ("rename from empty", os.rename, "", "other"),
    ("rename to empty", os.rename, "file", ""),
]
for case in cases:
    print(case[0], errno_of(*case[1:]))
print(here())

os.unlink("file")
os.remove("a/uno.txt")
os.remove("a/c/two.txt")
os.rmdir("a/c")
os.rmdir("a")
print(os.listdir())
os.chdir("..")
os.rmdir(SCRATCH)
print(SCRATCH in os.listdir(), os.getcwd() == top)
