# Firmware-only: storage's mounts of a RAM FAT volume under the host folder,
# and os across mount points (rename between mounts, mkdir of a mount
# point, listing and the current folder inside a mount).
import os
import storage


class RAMDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512
        return 0


def attempt(label, fun, *args, **kwargs):
    try:
        fun(*args, **kwargs)
        print(label, "ok")
    except OSError as e:
        print(label, "OSError", e.errno)
    except Exception as e:
        print(label, type(e).__name__, e)


POINT = "_storage_fw_point"
try:
    os.rmdir(POINT)
except OSError:
    pass

dev = RAMDev(128)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)

attempt("mount missing folder", storage.mount, vfs, "/" + POINT)
attempt("mount not a VfsFat", storage.mount, dev, "/" + POINT)
attempt("second root", storage.mount, vfs, "/")
os.mkdir(POINT)
attempt("mount", storage.mount, vfs, POINT)
print(storage.getmount("/" + POINT) is vfs)
attempt("getmount inside", storage.getmount, "/" + POINT + "/x")
attempt("getmount elsewhere", storage.getmount, "/nothing")

with open(POINT + "/inside.txt", "w") as f:
    f.write("on the RAM volume")
print(os.listdir(POINT), os.listdir("/" + POINT + "/"))
os.mkdir(POINT + "/sub")
attempt("mkdir of the mount point", os.mkdir, POINT)
attempt("mkdir of the mount point with a slash", os.mkdir, "/" + POINT + "/")
attempt("mount inside the mount", storage.mount, storage.VfsFat(RAMDev(128)), POINT + "/sub")
attempt("rename across mounts", os.rename, POINT + "/inside.txt", "/outside.txt")
attempt("remount inside the mount", storage.remount, POINT + "/sub")
attempt("remount of the mount", storage.remount, POINT, False)
attempt("rmdir of the mount point", os.rmdir, POINT)

os.chdir(POINT)
print(os.getcwd(), sorted(os.listdir()))
os.chdir("sub")
print(os.getcwd(), os.listdir())
with open("deep.txt", "w") as f:
    f.write("deep")
os.chdir("..")
os.rename("sub/deep.txt", "moved.txt")
print(sorted(os.listdir()), os.stat("moved.txt")[6])
os.chdir("..")
print(os.getcwd(), os.stat("/")[0], os.stat("/")[1:])

attempt("umount by path", storage.umount, "/" + POINT)
print(os.listdir(POINT))
attempt("umount again", storage.umount, "/" + POINT)
attempt("mount again", storage.mount, vfs, "/" + POINT, readonly=True)
attempt("write read-only", open, POINT + "/new.txt", "w")
print(sorted(os.listdir(POINT)))
attempt("umount by object", storage.umount, vfs)
attempt("umount object again", storage.umount, vfs)
os.rmdir(POINT)

attempt("erase extended", storage.erase_filesystem, extended=True)
attempt("disable drive", storage.disable_usb_drive)
attempt("enable drive", storage.enable_usb_drive)
