# The errno module as programs use it: comparing an OSError's number with a
# constant, looking a number's name up in errorcode, importing names. Only
# numbers that the board and the host number alike are used here.
import errno
from errno import EIO, ENOENT

try:
    open("no such file.txt")
except OSError as e:
    print(e.errno == errno.ENOENT, e.errno == ENOENT, errno.errorcode[e.errno])

for name in ["EPERM", "ENOENT", "EIO", "EBADF", "EAGAIN", "ENOMEM", "EACCES", "EBUSY", "EEXIST",
             "ENODEV", "ENOTDIR", "EISDIR", "EINVAL", "EFBIG", "ENOSPC", "EROFS",
             "ECONNRESET", "ENOBUFS", "ECONNREFUSED"]:
    number = getattr(errno, name)
    print(name, number, errno.errorcode[number] == name)

print(EIO, errno.EIO is EIO, errno.__name__)
print(type(errno.errorcode).__name__, errno.errorcode.get(-1), 2 in errno.errorcode)

# Every name errorcode lists is a constant of the module with that number,
# whether the compiler sees errno.NAME in the source or it is looked up.
checked = 0
for number, name in errno.errorcode.items():
    space = {"errno": errno}
    exec("folded = errno." + name, space)
    if space["folded"] != number or getattr(errno, name) != number:
        print("mismatch", name, number)
    checked += 1
print(checked > 20)

def handler(err):
    if err.errno == errno.EEXIST:
        return "exists"
    if err.errno in (errno.EACCES, errno.EPERM):
        return "denied"
    return "other"
print(handler(OSError(17, "x")), handler(OSError(13, "x")), handler(OSError(1, "x")),
      handler(OSError(5, "x")))

try:
    errno.NOSUCH
except AttributeError:
    print("AttributeError")
