// The virtual filesystem over RAM disks: two FAT volumes on block devices
// written in Python are mounted at "/" and "/sd" by hand (records linked
// into the mount table), so paths, VfsFat's methods, file objects, the
// source reader and imports run exactly as a program would see them. A
// native RAM disk stands in where the device must work during a collection,
// and a small native stream type shows what the source reader asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/modsys.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/reader.h"
#include "py/stream.h"
#include "tests/unit/support/program.h"
#include "tests/unit/support/ram_block_device_py.h"

namespace {

// The Python side of every test: block devices over bytearrays (one with
// ioctl, one of the old kind with count and sync) and a helper that names
// the exception a call raised.
const char *const prelude = "import gc\n" RAM_BLOCK_DEVICE_PY R"(
class OldDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.syncs = 0
    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512:n * 512 + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf
    def count(self):
        return len(self.data) // 512
    def sync(self):
        self.syncs += 1
def err(f, *a):
    try:
        f(*a)
    except Exception as e:
        return (type(e).__name__, e.args)
    return None
def put(path, data, mode="w"):
    with open(path, mode) as f:
        f.write(data)
def get(path, mode="r"):
    with open(path, mode) as f:
        return f.read()
root_dev = RAMDev(128)
VfsFat.mkfs(root_dev)
root = VfsFat(root_dev)
sd_dev = RAMDev(128)
VfsFat.mkfs(sd_dev)
sd = VfsFat(sd_dev)
)";

// A native RAM disk for the finaliser test: no Python call, so it works
// while the collector runs.
constexpr uint32_t NATIVE_BLOCKS = 128;
// Static storage outside the interpreter's heap, so its contents can be read and written while a
// collection is under way.
uint8_t native_disk[NATIVE_BLOCKS * 512];

// The device object is ignored because there is one static disk. The range check comes before the
// copy: block 127 with count 1 reaches 128 and passes, with count 2 it reaches 129 and returns 1,
// the failure code, leaving [dest] untouched.
ku_uint_t native_read(ku_obj_t, uint8_t *dest, uint32_t block, uint32_t count) {
    if (block + count > NATIVE_BLOCKS) {
        return 1;
    }
    memcpy(dest, native_disk + block * 512, count * 512);
    return 0;
}
ku_uint_t native_write(ku_obj_t, const uint8_t *src, uint32_t block, uint32_t count) {
    if (block + count > NATIVE_BLOCKS) {
        return 1;
    }
    memcpy(native_disk + block * 512, src, count * 512);
    return 0;
}
// Requests other than block count and block size also succeed, with 0 as their answer, so a sync
// or init request needs no handling of its own.
bool native_ioctl(ku_obj_t, uint32_t cmd, uint32_t, ku_uint_t *out) {
    *out = cmd == BLOCKDEV_IOCTL_BLOCK_COUNT ? NATIVE_BLOCKS : cmd == BLOCKDEV_IOCTL_BLOCK_SIZE ? 512 : 0;
    return true;
}

// A source stream for the reader: it remembers the sizes it was asked for
// and answers the buffer-size request with [bufsize_answer].
struct src_stream_t {
    // Kept as the first field so that a pointer to the stream is also a pointer to a valid object
    // header, from which the interpreter finds the type.
    ku_obj_base_t base;
    // Borrowed, not owned: it points at one of the static source strings below, which must stay
    // unchanged while the stream is being read.
    const std::string *text;
    size_t pos;
    // KU_STREAM_ERROR here makes the buffer-size request itself fail, as for a stream that does
    // not know the request.
    ku_uint_t bufsize_answer;
};
// Counted outside the heap: the streams themselves are garbage once read.
std::vector<size_t> src_asked;
// Opens and closes are process-wide counters, so a test that checks them resets them first.
int src_opens = 0;
int src_closes = 0;
// Copied into a stream when it is opened; a change affects later opens and not streams that
// already exist.
ku_uint_t next_bufsize_answer = 4;

// The size is recorded as asked, before it is cut to what is left, so short and empty reads count
// too. A text of 20 bytes read 9 at a time logs 9, 9, 9 and returns 9, 9, 2. At the end of the
// text it returns 0, which means end of file and not an error.
ku_uint_t src_read(ku_obj_t self_in, void *buf, ku_uint_t size, int *) {
    auto *self = ku_obj_to_ptr<src_stream_t>(self_in);
    src_asked.push_back(size);
    size_t n = std::min<size_t>(size, self->text->size() - self->pos);
    memcpy(buf, self->text->data() + self->pos, n);
    self->pos += n;
    return n;
}
ku_uint_t src_ioctl(ku_obj_t self_in, ku_uint_t request, uintptr_t, int *errcode) {
    auto *self = ku_obj_to_ptr<src_stream_t>(self_in);
    if (request == KU_STREAM_CLOSE) {
        ++src_closes;
        return 0;
    }
    // When the stored answer is KU_STREAM_ERROR the request falls through to the EINVAL path
    // below, the same one that unknown requests take.
    if (request == KU_STREAM_GET_BUFFER_SIZE && self->bufsize_answer != KU_STREAM_ERROR) {
        return self->bufsize_answer;
    }
    *errcode = KU_EINVAL;
    return KU_STREAM_ERROR;
}
// The null slot is the write function: these streams can only be read.
const ku_stream_p_t src_stream_p = {KU_QSTRNULL_PROTOCOL, src_read, nullptr, src_ioctl, 0, 0, 0, 0};
KU_DEFINE_CONST_OBJ_TYPE(src_stream_type, KU_QSTR_FileIO, 0, protocol, &src_stream_p);

// The sources the Python filesystem "SrcFS" serves, by path in its mount.
const std::string src_module = "A = 1\nB = A + 41\n";
const std::string src_package = "C = 'pkg'\n";
// Not const, unlike the other two: the reader test refills it for each case before it opens the
// stream.
std::string src_plain;

// Called by SrcFS.open with the path inside its mount, so "/src/srcmod.py" arrives here as
// "/srcmod.py".
ku_obj_t make_src(ku_obj_t path_in) {
    std::string path = ku_obj_str_get_str(path_in);
    const std::string *text = path == "/srcmod.py"             ? &src_module
                              : path == "/srcpkg/__init__.py" ? &src_package
                              : path == "/plain.py"           ? &src_plain
                                                              : nullptr;
    // Raising does not return, so nothing below runs with a null text and a failed open is not
    // counted. Error 2 is ENOENT.
    if (text == nullptr) {
        ku_raise_OSError(2);
    }
    auto *s = ku_obj_malloc<src_stream_t>(&src_stream_type);
    s->text = text;
    s->pos = 0;
    s->bufsize_answer = next_bufsize_answer;
    ++src_opens;
    return KU_OBJ_FROM_PTR(s);
}
KU_DEFINE_CONST_FUN_OBJ_1(make_src_obj, make_src);

// stat fills in just the mode, 0x4000 for a directory and 0x8000 for a regular file, which is
// enough for the import tests. The assertion in open makes a test fail if a source is requested in
// anything but binary mode. The paths listed here must match those make_src knows.
const char *const srcfs_class = R"(
class SrcFS:
    def __init__(self):
        self.unmounted = 0
    def open(self, path, mode):
        assert mode == "rb"
        return make_src(path)
    def stat(self, path):
        if path == "/srcpkg":
            return (0x4000, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        if path in ("/srcmod.py", "/srcpkg/__init__.py", "/plain.py"):
            return (0x8000, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        raise OSError(2)
    def umount(self):
        self.unmounted += 1
)";

// Each test gets a fresh interpreter state with two freshly formatted volumes of 128 blocks of 512
// bytes, 64 KiB each, reachable from Python as root and sd and from C++ through the two mount
// records.
class Vfs : public ProgramTest<512 * 1024> {
protected:
    // The order matters: the prelude already calls VfsFat, so that name must be defined first, and
    // the volumes must exist before they can be mounted. Since mount() links at the head, the
    // table ends up as sd, then root; several tests rely on that order when they cut or replace
    // the list.
    void SetUp() override {
        ProgramTest::SetUp();
        ku_sys_init_path_and_argv(); // "", "/" and "/lib", as each run starts
        define("VfsFat", KU_OBJ_FROM_PTR(&ku_fat_vfs_type));
        define("make_src", KU_OBJ_FROM_PTR(&make_src_obj));
        ASSERT_EQ(exec(prelude), "");
        root_mount = mount("/", get("root"));
        KU_STATE_VM(vfs_cur) = root_mount;
        sd_mount = mount("/sd", get("sd"));
    }
    // The mount records were allocated from the interpreter's heap, so the table and the current
    // mount are cleared before the base class takes the interpreter down; otherwise they would
    // keep pointing at the old records.
    void TearDown() override {
        KU_STATE_VM(vfs_mount_table) = nullptr;
        KU_STATE_VM(vfs_cur) = nullptr;
        ProgramTest::TearDown();
    }
    void define(const char *name, ku_obj_t value) {
        ku_obj_dict_store(KU_OBJ_FROM_PTR(globals), KU_OBJ_NEW_QSTR(qstr_from_str(name)), value);
    }
    // A new record at the head of the table, as a program's mount makes it.
    ku_vfs_mount_t *mount(const char *point, ku_obj_t obj) {
        auto *m = m_new<ku_vfs_mount_t>(1);
        // The string is not copied, so [point] must outlive the record; the callers pass literals.
        m->str = point;
        m->len = strlen(point);
        m->obj = obj;
        m->next = KU_STATE_VM(vfs_mount_table);
        KU_STATE_VM(vfs_mount_table) = m;
        return m;
    }
    // Gives the native structure behind a Python global, so that a test can set block device flags
    // no Python call here sets. The global must be a VfsFat object, as nothing checks its type.
    fs_user_mount_t *fat(const char *name) {
        return ku_obj_to_ptr<fs_user_mount_t>(get(name));
    }
    ku_vfs_mount_t *root_mount = nullptr;
    ku_vfs_mount_t *sd_mount = nullptr;
};

TEST_F(Vfs, LookupRules) {
    struct lookup_case_t {
        const char *path;
        const char *mount; // "root", "sd", "at root" or "not found"
        const char *rest;
    };
    // A mount point matches whole path components, not bare prefixes: "/sdx" begins with "/sd" but
    // goes on without a slash, so it belongs to the root. The mount point itself, with or without
    // a trailing slash, leaves "/" as the path inside the volume.
    const lookup_case_t cases[] = {
        {"/sd/a.txt", "sd", "/a.txt"},
        {"/sd", "sd", "/"},
        {"/sd/", "sd", "/"},
        {"/sdx", "root", "/sdx"},
        {"/s", "root", "/s"},
        {"/code.py", "root", "/code.py"},
        {"/", "at root", nullptr},
        {"a.txt", "root", "a.txt"}, // relative: the current mount, unchanged
    };
    for (const lookup_case_t &c : cases) {
        const char *rest = nullptr;
        ku_vfs_mount_t *m = ku_vfs_lookup_path(c.path, &rest);
        std::string got = m == root_mount ? "root" : m == sd_mount ? "sd" : m == VFS_AT_ROOT ? "at root" : "not found";
        EXPECT_EQ(got, c.mount) << c.path;
        // "/" expects no filesystem, so there is no remaining path to compare.
        if (c.rest != nullptr) {
            EXPECT_STREQ(rest, c.rest) << c.path;
        }
    }
    // Relative paths with the current mount at the card stay relative to it.
    KU_STATE_VM(vfs_cur) = sd_mount;
    const char *rest = nullptr;
    EXPECT_EQ(ku_vfs_lookup_path("b.txt", &rest), sd_mount);
    EXPECT_STREQ(rest, "b.txt");
    // Without a root mount, a path no mount claims is not found.
    KU_STATE_VM(vfs_cur) = nullptr;
    // sd is at the head of the table with root behind it, so cutting its link removes the root
    // mount and leaves "/sd" mounted.
    sd_mount->next = nullptr;
    EXPECT_EQ(ku_vfs_lookup_path("/other", &rest), VFS_NOT_FOUND);
    EXPECT_EQ(ku_vfs_lookup_path("x", &rest), VFS_NOT_FOUND);
    EXPECT_EQ(ku_vfs_lookup_path("/sd/x", &rest), sd_mount);
}

TEST_F(Vfs, OpenReachesTheMountHoldingThePath) {
    ASSERT_EQ(exec("put('/sd/a.txt', 'card')\nput('/a.txt', 'flash')"), "");
    // The last path is relative and the current mount is the root volume, so it reads the same
    // file as "/a.txt".
    EXPECT_EQ(eval("", "(get('/sd/a.txt'), get('/a.txt'), get('a.txt'))"), "('card', 'flash', 'flash')");
    // Each volume holds only its own file.
    EXPECT_EQ(eval("", "(sd.stat('/a.txt')[6], root.stat('/a.txt')[6])"), "(4, 5)");
    // "/" resolves to the virtual root above all mounts, where no filesystem can open it: EPERM
    // (1).
    EXPECT_EQ(eval("", "err(open, '/')"), "('OSError', (1,))");
    // Leaves the card as the sole mount. An absolute path outside it then has no device, ENODEV
    // (19), although the current mount still refers to the root volume.
    KU_STATE_VM(vfs_mount_table) = sd_mount;
    sd_mount->next = nullptr;
    EXPECT_EQ(eval("", "err(open, '/elsewhere.txt')"), "('OSError', (19,))");
}

TEST_F(Vfs, ModeTable) {
    ASSERT_EQ(exec("put('/code.py', 'print(1)\\n')"), "");
    struct mode_case_t {
        const char *mode;
        const char *result;
    };
    // The letters may come in any order, so "br" equals "rb", and text is the default. Refused are
    // two access letters ("rw"), b together with t, a repeated plus, an unknown letter, and a mode
    // without an access letter, be it empty or just "+".
    const mode_case_t cases[] = {
        {"r", "'TextIOWrapper'"}, {"rt", "'TextIOWrapper'"}, {"rt+", "'TextIOWrapper'"},
        {"rb", "'FileIO'"},       {"r+b", "'FileIO'"},       {"a", "'TextIOWrapper'"},
        {"w", "'TextIOWrapper'"}, {"wb+", "'FileIO'"},       {"br", "'FileIO'"},
        {"rw", "('ValueError', ('Invalid mode',))"},
        {"rbt", "('ValueError', ('Invalid mode',))"},
        {"r++", "('ValueError', ('Invalid mode',))"},
        {"rq", "('ValueError', ('Invalid mode',))"},
        {"", "('ValueError', ('Invalid mode',))"},
        {"+", "('ValueError', ('Invalid mode',))"},
    };
    for (const mode_case_t &c : cases) {
        std::string expr = std::string("kind('") + c.mode + "')";
        // kind() first opens through err(), to turn a refusal into a value, then again for the
        // type of the file object. Modes that truncate do no harm, since the cases need the file
        // to exist but not its contents.
        EXPECT_EQ(eval(R"(
def kind(m):
    r = err(open, '/code.py', m)
    if r:
        return r
    f = open('/code.py', m)
    f.close()
    return type(f).__name__
)",
                       expr),
                  c.result)
            << c.mode;
    }
}

TEST_F(Vfs, OpenErrorsCarryThePath) {
    ASSERT_EQ(exec("put('/old.txt', 'x')"), "");
    EXPECT_EQ(eval("", "err(open, '/old.txt', 'x')"), "('OSError', (17, '/old.txt'))");
    EXPECT_EQ(eval("", "err(open, '/missing.txt')"), "('OSError', (2, '/missing.txt'))");
    // The reported path is the one inside the volume, without the "/sd" mount point. The two cases
    // before it look the same either way because they are at the root.
    EXPECT_EQ(eval("", "err(open, '/sd/no/such.txt')"), "('OSError', (2, '/no/such.txt'))");
    EXPECT_EQ(eval("", "err(open, '/new.txt', 'x')"), "None");
}

TEST_F(Vfs, ReadWriteSeekAndAppend) {
    ASSERT_EQ(exec(R"(
put('/f.bin', b'0123456789', 'wb')
f = open('/f.bin', 'rb')
r = [f.read(3), f.tell(), f.seek(-2, 2), f.read(), f.seek(-3, 1), f.read(1),
     f.seek(4), f.read(2), err(f.seek, -1), f.seek(0, 1), f.read(100), f.read()]
f.close()
f.close()
put('/f.bin', b'ab', 'ab')
t = open('/f.bin')
text = t.read()
t.close()
with open('/lines.txt', 'w+') as w:
    w.write('one\ntwo\n')
    w.seek(0)
    lines = w.readlines()
)"),
              "");
    // The failed seek to -1 gives EINVAL (22) and must not move the position: the read of '45'
    // ended at 6, and the seek by 0 from there still says 6. Reading 100 bytes then returns the
    // four that are left, and one more read returns an empty result instead of an error.
    EXPECT_EQ(eval("", "r"), "[b'012', 3, 8, b'89', 7, b'7', 4, b'45', ('OSError', (22,)), 6, b'6789', b'']");
    EXPECT_EQ(eval("", "text"), "'0123456789ab'");
    EXPECT_EQ(eval("", "lines"), "['one\\n', 'two\\n']");
    // f was closed twice above: the second close is accepted, but reading a closed file is EINVAL.
    EXPECT_EQ(eval("", "err(f.read)"), "('OSError', (22,))");
    // Compared only up to "0x", because the address that follows differs between runs.
    EXPECT_EQ(eval("", "repr(t)[:20]"), "'<io.TextIOWrapper 0x'");
    EXPECT_EQ(eval("", "repr(f)[:13]"), "'<io.FileIO 0x'");
}

// Two files written in turns take clusters in turns, so a read-only open of
// one of them seeks through a fragmented chain (the fast-seek map's case).
TEST_F(Vfs, SeekingAFragmentedFile) {
    // Byte n of a.bin has the value n // 700, and the file is 8 * 700 = 5600 bytes long. The
    // positions are out of order so that seeks go backwards as well as forwards, and some sit on
    // the edge between two runs.
    ASSERT_EQ(exec(R"(
a = open('/a.bin', 'wb')
b = open('/b.bin', 'wb')
for i in range(8):
    a.write(bytes([i]) * 700)
    b.write(bytes([100 + i]) * 700)
a.close()
b.close()
f = open('/a.bin', 'rb')
got = []
for pos in (5000, 0, 3499, 699, 700, 5599, 2100):
    f.seek(pos)
    got.append(f.read(2))
f.close()
)"),
              "");
    // The first seven numbers are the values found, such as 5000 // 700 = 7 and 2100 // 700 = 3;
    // the last seven are the lengths. Position 5599 is the last byte, so it yields one byte where
    // the others yield two.
    EXPECT_EQ(eval("", "[g[0] for g in got] + [len(g) for g in got]"),
              "[7, 0, 4, 0, 1, 7, 3, 2, 2, 2, 2, 2, 1, 2]");
    // 3499 and 699 are the last bytes of their runs, so these two reads cross into the next value:
    // 4 then 5, and 0 then 1.
    EXPECT_EQ(eval("", "(got[2], got[3])"), "(b'\\x04\\x05', b'\\x00\\x01')");
    EXPECT_EQ(eval("", "get('/b.bin', 'rb') == b''.join(bytes([100 + i]) * 700 for i in range(8))"), "True");
}

TEST_F(Vfs, RenameRemoveRmdir) {
    ASSERT_EQ(exec("put('/a.txt', 'A')\nput('/b.txt', 'B')\nroot.mkdir('/d')\nput('/d/in.txt', '')"), "");
    // Renaming onto an existing file replaces it: /b.txt now holds A's contents and the old name
    // is gone (ENOENT, 2).
    EXPECT_EQ(eval("", "(root.rename('/a.txt', '/b.txt'), get('/b.txt'), err(get, '/a.txt')[1][0])"),
              "(None, 'A', 2)");
    // A directory is not replaced this way: EISDIR (21), and the next check shows that the source
    // file survived the refusal.
    EXPECT_EQ(eval("", "err(root.rename, '/b.txt', '/d')"), "('OSError', (21,))");
    EXPECT_EQ(eval("", "get('/b.txt')"), "'A'");
    EXPECT_EQ(eval("", "err(root.remove, '/d')"), "('OSError', (21,))");
    EXPECT_EQ(eval("", "err(root.rmdir, '/b.txt')"), "('OSError', (20,))");
    EXPECT_EQ(eval("", "err(root.remove, '/nothing')"), "('OSError', (2,))");
    EXPECT_EQ(eval("", "err(root.rmdir, '/d')"), "('OSError', (13,))"); // not empty
    // The tuple is evaluated from left to right, so the directory is already empty when rmdir
    // reaches it.
    EXPECT_EQ(eval("", "(root.remove('/d/in.txt'), root.rmdir('/d'), err(root.stat, '/d'))"),
              "(None, None, ('OSError', (2,)))");
}

TEST_F(Vfs, IlistdirNamesFollowThePathType) {
    ASSERT_EQ(exec("put('/f.txt', 'abc')\nroot.mkdir('/sub')"), "");
    // Entries are (name, type, 0, size), with 32768 (0x8000) for a file and 16384 (0x4000) for a
    // directory. A bytes path gives bytes names. The result is sorted so that the test does not
    // depend on the order on disk.
    EXPECT_EQ(eval("", "sorted(root.ilistdir(b'/'))"), "[(b'f.txt', 32768, 0, 3), (b'sub', 16384, 0, 0)]");
    EXPECT_EQ(eval("", "sorted(root.ilistdir('/'))"), "[('f.txt', 32768, 0, 3), ('sub', 16384, 0, 0)]");
    EXPECT_EQ(eval("", "sorted(root.ilistdir())"), "[('f.txt', 32768, 0, 3), ('sub', 16384, 0, 0)]");
    EXPECT_EQ(eval("", "list(root.ilistdir('/sub'))"), "[]");
    EXPECT_EQ(eval("", "err(root.ilistdir, '/none')"), "('OSError', (2,))");
}

TEST_F(Vfs, StatTimesAndUtime) {
    // Files are dated by the board's fixed clock, 2016-09-01 16:43:34.
    ASSERT_EQ(exec("put('/f.txt', 'hello')"), "");
    EXPECT_EQ(eval("", "root.stat('/f.txt')"), "(32768, 0, 0, 0, 0, 0, 5, 1472748214, 1472748214, 1472748214)");
    // The root directory has no entry of its own that could hold a date, so its times are
    // 2000-01-01 00:00:00, which is 946684800. The empty path means the same directory.
    EXPECT_EQ(eval("", "root.stat('/')"), "(16384, 0, 0, 0, 0, 0, 0, 946684800, 946684800, 946684800)");
    EXPECT_EQ(eval("", "root.stat('')"), eval("", "root.stat('/')"));
    // 2021-03-04 05:06:08 and 1999-12-31 23:59:58; FAT keeps even seconds.
    EXPECT_EQ(eval("root.utime('/f.txt', (0, 1614834368))", "root.stat('/f.txt')[8]"), "1614834368");
    // An odd second is rounded down to the even one before it: 946684799 comes back as 946684798.
    EXPECT_EQ(eval("root.utime('/f.txt', (0, 946684799))", "root.stat('/f.txt')[8]"), "946684798");
    // Above 2147483647, so the time must not pass through a signed 32-bit value on its way in or
    // out.
    EXPECT_EQ(eval("root.utime('/f.txt', (0, 4000000000))", "root.stat('/f.txt')[8]"), "4000000000");
    // The times must be a tuple of two numbers: a list, strings and a tuple of one are each a
    // TypeError.
    EXPECT_EQ(eval("", "err(root.utime, '/f.txt', [0, 0])[0]"), "'TypeError'");
    EXPECT_EQ(eval("", "err(root.utime, '/f.txt', ('a', 'b'))[0]"), "'TypeError'");
    EXPECT_EQ(eval("", "err(root.utime, '/f.txt', (1,))[0]"), "'TypeError'");
    EXPECT_EQ(eval("", "err(root.utime, '/none', (0, 0))"), "('OSError', (2,))");
}

TEST_F(Vfs, StatvfsShape) {
    // Block size equals fragment size and is a multiple of 512, free equals available, and the
    // final 255 is the longest name. s stays in the globals, and the checks below compare against
    // it.
    EXPECT_EQ(eval("s = root.statvfs('/')", "(len(s), s[0] == s[1], s[0] % 512, s[3] == s[4], s[5:])"),
              "(10, True, 0, True, (0, 0, 0, 0, 255))");
    // Writing a file takes clusters away.
    EXPECT_EQ(eval("put('/big.bin', bytes(5000), 'wb')\nt = root.statvfs('/')", "(t[2] == s[2], t[3] < s[3])"),
              "(True, True)");
    // Fewer than 128 clusters, because the volume's own structures take some of the device's 128
    // blocks.
    EXPECT_EQ(eval("", "0 < s[3] <= s[2] < 128"), "True");
}

TEST_F(Vfs, LabelAndReadonly) {
    EXPECT_EQ(eval("root.label = 'TESTVOL'", "(root.label, root.readonly)"), "('TESTVOL', False)");
    // Python loses write access when both flags are set together.
    fat("root")->blockdev.flags |= BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED;
    EXPECT_EQ(eval("", "root.readonly"), "True");
    // An assignment cannot be passed to err(), so a function wraps it. This error carries a
    // message where the other refusals carry an error number.
    EXPECT_EQ(eval("def setl(v):\n    root.label = v", "err(setl, 'X')"), "('OSError', ('Read-only filesystem',))");
    EXPECT_EQ(eval("", "root.label"), "'TESTVOL'");
}

TEST_F(Vfs, WritesRefusedWhileTheHostOwnsTheDrive) {
    ASSERT_EQ(exec("put('/f.txt', 'kept')\nroot.mkdir('/d')"), "");
    fs_user_mount_t *vfs = fat("root");
    vfs->blockdev.flags |= BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED;
    // Every mode that could write gives EROFS (30). /x does not exist, yet 'r+' answers 30 and not
    // 2, so the protection is checked before the file is looked up.
    EXPECT_EQ(eval("", "[err(open, '/x', m) for m in ('w', 'a', 'x', 'r+')]"),
              "[('OSError', (30,)), ('OSError', (30,)), ('OSError', (30,)), ('OSError', (30,))]");
    EXPECT_EQ(eval("", "[err(f, *a) for f, a in ((root.mkdir, ('/e',)), (root.rmdir, ('/d',)), "
                       "(root.remove, ('/f.txt',)), (root.rename, ('/f.txt', '/g.txt')), "
                       "(root.utime, ('/f.txt', (0, 0))))]"),
              "[('OSError', (30,)), ('OSError', (30,)), ('OSError', (30,)), ('OSError', (30,)), ('OSError', (30,))]");
    EXPECT_EQ(eval("", "get('/f.txt')"), "'kept'");
    // Either flag alone leaves Python writing; the override wins over both.
    vfs->blockdev.flags &= static_cast<uint16_t>(~BLOCKDEV_CONCURRENT_WRITE_PROTECTED);
    EXPECT_EQ(eval("", "err(put, '/y.txt', 'y')"), "None");
    vfs->blockdev.flags |= BLOCKDEV_CONCURRENT_WRITE_PROTECTED | BLOCKDEV_IGNORE_WRITE_PROTECTION;
    EXPECT_EQ(eval("", "err(put, '/z.txt', 'z')"), "None");
}

TEST_F(Vfs, MountFormatsOnlyWhenAsked) {
    ASSERT_EQ(exec("blank = RAMDev(128)\nv = VfsFat(blank)"), "");
    // Wrapping a blank device in VfsFat works; it is the mount that finds no filesystem, ENODEV
    // (19).
    EXPECT_EQ(eval("", "err(v.mount, False, False)"), "('OSError', (19,))");
    // The second argument asks for formatting, which goes ahead even though the first asks for a
    // read-only mount. The flag tested below is still set after umount.
    EXPECT_EQ(eval("v.mount(True, True)", "(sorted(v.ilistdir('/')), v.umount())"), "([], None)");
    // mount(readonly=True) hands writing to the host once writes are arbitrated.
    EXPECT_EQ(fat("v")->blockdev.flags & BLOCKDEV_USB_WRITABLE, BLOCKDEV_USB_WRITABLE);
    EXPECT_EQ(eval("", "err(VfsFat)[0], err(VfsFat, 1, 2)[0]"), "('TypeError', 'TypeError')");
    EXPECT_EQ(eval("", "err(VfsFat, object())[0]"), "'AttributeError'");
}

TEST_F(Vfs, OldStyleDeviceFormatsAndSyncs) {
    // OldDev has no ioctl, so its size comes from count() and flushing goes through sync(); the
    // counter shows that sync() was really called.
    ASSERT_EQ(exec(R"(
old = OldDev(128)
VfsFat.mkfs(old)
ov = VfsFat(old)
with ov.open('/n.txt', 'w') as f:
    f.write('old style')
with ov.open('/n.txt') as f:
    back = f.read()
)"),
              "");
    EXPECT_EQ(eval("", "(back, old.syncs > 0)"), "('old style', True)");
}

TEST_F(Vfs, UmountByPointOrObject) {
    ASSERT_EQ(exec(srcfs_class + std::string("fs = SrcFS()")), "");
    mount("/src", get("fs"));
    // Makes the new mount, now at the head of the table, the current one, to show that unmounting
    // it clears the current mount as well.
    KU_STATE_VM(vfs_cur) = KU_STATE_VM(vfs_mount_table);
    EXPECT_EQ(eval("", "fs.unmounted"), "0");
    EXPECT_EQ(ku_vfs_umount(ku_obj_new_str("/src", 4)), ku_const_none);
    EXPECT_EQ(KU_STATE_VM(vfs_cur), nullptr);
    EXPECT_EQ(KU_STATE_VM(vfs_mount_table), sd_mount);
    EXPECT_EQ(eval("", "fs.unmounted"), "1");
    EXPECT_EQ(raised_text([] { ku_vfs_umount(ku_obj_new_str("/src", 4)); }), "OSError: [Errno 22] Invalid argument");
    // "/s" is a prefix of "/sd" but not a mount point: umount needs the exact string, otherwise
    // EINVAL (22).
    EXPECT_EQ(raised_text([] { ku_vfs_umount(ku_obj_new_str("/s", 2)); }), "OSError: [Errno 22] Invalid argument");
    ku_obj_t sd = get("sd");
    EXPECT_EQ(raised_text([sd] { ku_vfs_umount(sd); }), "");
    EXPECT_EQ(KU_STATE_VM(vfs_mount_table), root_mount);
    // The run loop's form takes the record itself and swallows failures.
    ASSERT_EQ(exec("class Bad:\n    def umount(self):\n        raise OSError(5)\nbad = Bad()"), "");
    ku_vfs_mount_t *bad = mount("/bad", get("bad"));
    // umount raises here, yet the record must leave the table and no exception may reach the
    // caller.
    ku_vfs_umount_mount(bad);
    EXPECT_EQ(KU_STATE_VM(vfs_mount_table), root_mount);
}

TEST_F(Vfs, ImportStat) {
    ASSERT_EQ(exec("put('/m.py', '')\nroot.mkdir('/pkg')\nput('/sd/c.py', '')"), "");
    struct stat_case_t {
        const char *path;
        ku_import_stat_t kind;
    };
    // "/sd" counts as a directory although it is a mount point, "/c.py" is missing because that
    // file is on the card, and "/" itself is nothing that could be imported.
    const stat_case_t cases[] = {
        {"/m.py", KU_IMPORT_STAT_FILE}, {"m.py", KU_IMPORT_STAT_FILE},   {"/pkg", KU_IMPORT_STAT_DIR},
        {"/sd", KU_IMPORT_STAT_DIR},    {"/sd/c.py", KU_IMPORT_STAT_FILE}, {"/c.py", KU_IMPORT_STAT_NO_EXIST},
        {"/", KU_IMPORT_STAT_NO_EXIST}, {"/none.py", KU_IMPORT_STAT_NO_EXIST},
    };
    for (const stat_case_t &c : cases) {
        EXPECT_EQ(ku_vfs_import_stat(c.path), c.kind) << c.path;
    }
    // A Python filesystem answers through its stat method; what it raises
    // means nothing is there.
    ASSERT_EQ(exec(srcfs_class + std::string("fs = SrcFS()")), "");
    mount("/src", get("fs"));
    EXPECT_EQ(ku_vfs_import_stat("/src/srcmod.py"), KU_IMPORT_STAT_FILE);
    EXPECT_EQ(ku_vfs_import_stat("/src/srcpkg"), KU_IMPORT_STAT_DIR);
    EXPECT_EQ(ku_vfs_import_stat("/src/other.py"), KU_IMPORT_STAT_NO_EXIST);
    KU_STATE_VM(vfs_mount_table) = nullptr;
    EXPECT_EQ(ku_vfs_import_stat("/m.py"), KU_IMPORT_STAT_NO_EXIST);
}

TEST_F(Vfs, ImportModuleAndPackageFromTheVolume) {
    ASSERT_EQ(exec(R"(
put('/volmod.py', 'V = 6 * 7\n')
root.mkdir('/lib')
root.mkdir('/lib/volpkg')
put('/lib/volpkg/__init__.py', 'from .inner import W\n')
put('/lib/volpkg/inner.py', 'W = "inner"\n')
import volmod
)"),
              "");
    EXPECT_EQ(exec("import volpkg"), "");
    EXPECT_EQ(eval("", "(volmod.V, volpkg.W, volpkg.inner.W)"), "(42, 'inner', 'inner')");
    EXPECT_EQ(eval("", "err(__import__, 'nomod')[0]"), "'ImportError'");
}

TEST_F(Vfs, ImportThroughAPythonFilesystem) {
    ASSERT_EQ(exec(srcfs_class + std::string("fs = SrcFS()")), "");
    mount("/src", get("fs"));
    src_asked.clear();
    src_opens = src_closes = 0;
    next_bufsize_answer = 4;
    ASSERT_EQ(exec("import sys\nsys.path.append('/src')\nimport srcmod\nimport srcpkg"), "");
    EXPECT_EQ(eval("", "(srcmod.B, srcpkg.C)"), "(42, 'pkg')");
    ASSERT_FALSE(src_asked.empty());
    // The stream suggests 4 bytes and the reader asks for 9, its smallest buffer, each time.
    for (size_t n : src_asked) {
        EXPECT_EQ(n, 9u);
    }
    // One open for each of the two sources: finding them goes through stat and opens nothing.
    EXPECT_EQ(src_opens, 2);
    EXPECT_EQ(src_closes, 2);
}

TEST_F(Vfs, ReaderBufferFollowsTheStream) {
    ASSERT_EQ(exec(srcfs_class + std::string("fs = SrcFS()")), "");
    mount("/src", get("fs"));
    struct reader_case_t {
        ku_uint_t answer;
        size_t text_len;
        size_t bufsize;
        size_t reads; // fills made, the last one short or empty
    };
    // The buffer follows the stream's answer within 9 to 255, and is 25 when the answer is 0 or an
    // error. A short fill ends the file without another request: 20 bytes by 9 give 9, 9, 2. An
    // exact multiple needs an empty fill to find the end: 18 bytes give 9, 9, 0. So both take
    // three reads.
    const reader_case_t cases[] = {
        {4, 20, 9, 3},    {4, 18, 9, 3},   {0, 30, 25, 2},   {KU_STREAM_ERROR, 30, 25, 2},
        {100, 50, 100, 1}, {1000, 300, 255, 2}, {9, 0, 9, 1},
    };
    for (const reader_case_t &c : cases) {
        src_plain.assign(c.text_len, 'x');
        for (size_t i = 0; i < c.text_len; i++) {
            src_plain[i] = static_cast<char>('a' + i % 26);
        }
        src_asked.clear();
        src_opens = src_closes = 0;
        // Must be set before the reader opens the file, since make_src copies it into the new
        // stream.
        next_bufsize_answer = c.answer;
        ku_reader_t reader;
        ku_reader_open_file(&reader, qstr_from_str("/src/plain.py"));
        std::string got;
        for (uintptr_t b; (b = reader.readbyte(reader.data)) != KU_READER_EOF;) {
            got.push_back(static_cast<char>(b));
        }
        // A second read at the end still says EOF. It must not ask the stream again either, or the
        // list of sizes checked below would have one entry too many.
        EXPECT_EQ(reader.readbyte(reader.data), KU_READER_EOF);
        reader.close(reader.data);
        EXPECT_EQ(got, src_plain) << c.answer;
        EXPECT_EQ(src_asked, std::vector<size_t>(c.reads, c.bufsize)) << c.answer;
        EXPECT_EQ(src_opens, 1);
        EXPECT_EQ(src_closes, 1);
    }
    // The failure comes from the open itself, so there is no reader to close.
    EXPECT_EQ(raised_text([] {
                  ku_reader_t reader;
                  ku_reader_open_file(&reader, qstr_from_str("/src/absent.py"));
              }),
              "OSError: [Errno 2] No such file or directory");
}

TEST_F(Vfs, ReaderOverAFatFile) {
    ASSERT_EQ(exec("put('/prog.py', 'x = 1\\n' * 20)"), "");
    ku_reader_t reader;
    ku_reader_open_file(&reader, qstr_from_str("/prog.py"));
    std::string got;
    for (uintptr_t b; (b = reader.readbyte(reader.data)) != KU_READER_EOF;) {
        got.push_back(static_cast<char>(b));
    }
    reader.close(reader.data);
    std::string want;
    for (int i = 0; i < 20; i++) {
        want += "x = 1\n";
    }
    EXPECT_EQ(got, want);
}

TEST_F(Vfs, CollectorClosesForgottenFiles) {
    // The array is static, so a run of this test repeated in the same process would otherwise
    // start with the previous volume.
    memset(native_disk, 0, sizeof native_disk);
    auto *vfs = ku_obj_malloc<fs_user_mount_t>(&ku_fat_vfs_type);
    // Filled in by hand instead of through the VfsFat constructor. With the native flag, slot 2 of
    // each method array holds a C function; slots 0 and 1 just need some value, as these callbacks
    // ignore the object they are given.
    vfs->blockdev.flags = BLOCKDEV_NATIVE | BLOCKDEV_HAVE_IOCTL;
    vfs->blockdev.block_size = 512;
    ku_vfs_blockdev_t &bd = vfs->blockdev;
    bd.readblocks[0] = bd.readblocks[1] = KU_OBJ_FROM_PTR(native_disk);
    bd.readblocks[2] = reinterpret_cast<ku_obj_t>(native_read);
    bd.writeblocks[0] = bd.writeblocks[1] = KU_OBJ_FROM_PTR(native_disk);
    bd.writeblocks[2] = reinterpret_cast<ku_obj_t>(native_write);
    bd.u.ioctl[0] = bd.u.ioctl[1] = KU_OBJ_FROM_PTR(native_disk);
    bd.u.ioctl[2] = reinterpret_cast<ku_obj_t>(native_ioctl);
    // The link back from the FAT layer to this mount, through which disk access finds the block
    // device. It has to be set before f_mkfs, which already reads and writes blocks.
    vfs->fatfs.drv = vfs;
    uint8_t work[FF_SS];
    ASSERT_EQ(f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mount(&vfs->fatfs), FR_OK);
    // The global also keeps the volume reachable, so the collection below frees the forgotten file
    // and not the filesystem under it.
    define("native", KU_OBJ_FROM_PTR(vfs));

    // The file is opened inside a function so that no global refers to it once w() has returned.
    ASSERT_EQ(exec("def w():\n    f = native.open('/kept.txt', 'w')\n    f.write('hello')\nw()"), "");
    // Written but never closed: the folder entry does not know the size yet.
    EXPECT_EQ(eval("", "native.stat('/kept.txt')[6]"), "0");
    // The finaliser closes the file, which writes its data and its size to the disk from inside
    // the collector. The size then reads 5, the length of 'hello'.
    gc_collect();
    EXPECT_EQ(eval("", "native.stat('/kept.txt')[6]"), "5");
    EXPECT_EQ(eval("", "native.open('/kept.txt').read()"), "'hello'");
}

} // namespace

// A NUL byte in a path would end the C string that the volume sees: every
// method refuses such a path before anything changes, and so do open(),
// import and the mounts of a Python filesystem.
TEST_F(Vfs, PathsWithANulByteAreRefused) {
    ASSERT_EQ(exec("put('/a', 'kept')\nroot.mkdir('/d')"), "");
    // Each string is pasted into err(...) as a function and its arguments. The doubled backslash
    // leaves the escape for Python to decode, so the C++ strings themselves contain no NUL and are
    // not cut short.
    const char *calls[] = {
        "open, '/a\\x00b', 'w'", "open, '/a\\x00b'",         "root.open, '/a\\x00b', 'w'",
        "root.stat, '/a\\x00b'", "root.ilistdir, '/d\\x00x'", "root.ilistdir, b'/d\\x00x'",
        "root.mkdir, '/d\\x00x'", "root.rmdir, '/d\\x00x'",    "root.remove, '/a\\x00b'",
        "root.rename, '/a\\x00b', '/c'", "root.rename, '/a', '/a\\x00b'", "root.chdir, '/d\\x00x'",
        "root.statvfs, '/\\x00'", "root.utime, '/a\\x00b', (0, 0)", "__import__, 'a\\x00b'",
        "open, '/src/m\\x00.py'",
    };
    ASSERT_EQ(exec(srcfs_class + std::string("fs = SrcFS()")), "");
    mount("/src", get("fs"));
    for (const char *call : calls) {
        EXPECT_EQ(eval("", std::string("err(") + call + ")"), "('ValueError', ('embedded null byte',))") << call;
    }
    // A path cut at the NUL would have named '/a' or '/d', which exist: the open for writing would
    // have emptied the file and rmdir removed the directory. Contents, names and the size of 4
    // show that neither happened.
    EXPECT_EQ(eval("", "(get('/a'), sorted(root.ilistdir('/')))"),
              "('kept', [('a', 32768, 0, 4), ('d', 16384, 0, 0)])");
}
