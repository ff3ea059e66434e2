# The board's error numbers are those of its RTOS C library, not the host's
# (ETIMEDOUT is 116, ENOTCONN 128); the whole table, in number order, and
# constants the compiler folds and the module's read-only errorcode.
import errno

for number in sorted(errno.errorcode):
    print(number, errno.errorcode[number])
print(errno.ETIMEDOUT, errno.ENOTCONN, errno.EADDRINUSE, errno.EINPROGRESS)

def timed_out(e):
    return e.errno == errno.ETIMEDOUT
print(timed_out(OSError(116)), timed_out(OSError(110)))
print(OSError(errno.ETIMEDOUT))
print(len([k for k in dir(errno) if k.startswith("E")]) == len(errno.errorcode))

try:
    errno.errorcode[200] = "ENEW"
except TypeError:
    print("errorcode is read-only")
try:
    setattr(errno, "ENOENT", 3)
except AttributeError:
    print("constants are read-only")
