// The host-folder mount against the board's FAT mount: one script of method
// calls (files, folders, renames, the current directory, errors, read-only
// mounts) runs on a VfsFat over a RAM disk and on a VfsHost over a fresh
// temporary folder, and every answer must be the same. Answers that depend on
// the medium (times, free space, listing order) are left out or sorted.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objdict.h"
#include "py/reader.h"
#include "sim/sim.h"
#include "tests/unit/support/program.h"
#include "tests/unit/support/ram_block_device_py.h"

namespace {

// The Python half of the tests, run once per fixture. It needs VfsFat already defined as a global,
// since it formats the RAM disk at once. err() and the inner t() turn an exception into a (type
// name, args) tuple, so a failing call becomes an answer to compare and the script goes on. The
// steps of script() share one filesystem and build on each other: /f.txt is renamed to /b.txt,
// then to /d/b.txt, and becomes /e/b.txt when /d is renamed. Moving or dropping a step therefore
// changes the later answers. Files and folders are cut to stat()[:7] to leave out the times.
const char *const prelude = RAM_BLOCK_DEVICE_PY R"(
dev = RAMDev(256)
VfsFat.mkfs(dev)
fat = VfsFat(dev)

def err(f, *a):
    try:
        return f(*a)
    except Exception as e:
        return (type(e).__name__, e.args)

def script(fs):
    out = []
    def t(label, f, *a):
        try:
            r = f(*a)
        except Exception as e:
            r = (type(e).__name__, e.args)
        out.append((label, r))
    def put(path, data, mode="w"):
        f = fs.open(path, mode)
        n = f.write(data)
        f.close()
        return n
    def get(path, mode="r"):
        f = fs.open(path, mode)
        d = f.read()
        f.close()
        return d
    def listing(path):
        return sorted(fs.ilistdir(path))

    def append_after_seek(mode, data):
        put("/ap.bin", b"hello", "wb")
        f = fs.open("/ap.bin", mode)
        f.write(data)
        f.seek(0)
        f.write(data)
        pos = f.tell()
        f.close()
        return pos, get("/ap.bin", "rb")

    t("mkdir", fs.mkdir, "/d")
    for mode, data in (("ab", b"Q"), ("a", "Q"), ("ab+", b"Q"), ("a+", "Q")):
        t("append " + mode, append_after_seek, mode, data)
    for name, call in (("open", lambda: fs.open("/a\x00b", "w")), ("stat", lambda: fs.stat("/a\x00b")),
                       ("mkdir", lambda: fs.mkdir("/a\x00b")), ("remove", lambda: fs.remove("/ap.bin\x00x")),
                       ("rename", lambda: fs.rename("/ap.bin", "/x\x00y")), ("list", lambda: listing(b"/\x00"))):
        t("nul " + name, call)
    t("nul left all", listing, "/")
    t("mkdir again", fs.mkdir, "/d")
    t("mkdir root", fs.mkdir, "/")
    t("mkdir in missing", fs.mkdir, "/nope/x")
    t("put", put, "/f.txt", "hello")
    t("put in folder", put, "/d/inner.bin", b"12345678", "wb")
    t("list root", listing, "/")
    t("list root bytes", listing, b"/")
    t("list folder", listing, "/d")
    t("list default", lambda: sorted(fs.ilistdir()))
    t("list missing", listing, "/missing")
    t("stat file", lambda: fs.stat("/f.txt")[:7])
    t("stat folder", lambda: fs.stat("/d")[:7])
    t("stat root", fs.stat, "/")
    t("stat empty", fs.stat, "")
    t("stat missing", fs.stat, "/missing")
    t("stat through file", fs.stat, "/f.txt/x")
    t("rmdir file", fs.rmdir, "/f.txt")
    t("remove folder", fs.remove, "/d")
    t("rmdir full", fs.rmdir, "/d")
    t("rmdir missing", fs.rmdir, "/missing")
    t("remove missing", fs.remove, "/missing")
    t("rename missing", fs.rename, "/missing", "/other")
    t("put b", put, "/b.txt", "bee")
    t("rename over file", fs.rename, "/f.txt", "/b.txt")
    t("after rename", lambda: (get("/b.txt"), listing("/")))
    t("rename onto folder", fs.rename, "/b.txt", "/d")
    t("rename into folder", fs.rename, "/b.txt", "/d/b.txt")
    t("rename folder", fs.rename, "/d", "/e")
    t("renamed tree", listing, "/e")
    t("getcwd", fs.getcwd)
    t("chdir", fs.chdir, "/e")
    t("getcwd in", fs.getcwd)
    t("relative get", get, "b.txt")
    t("relative put", put, "rel.txt", "r")
    t("relative list", listing, "")
    t("rmdir cwd", fs.rmdir, "/e")
    t("chdir up", fs.chdir, "..")
    t("getcwd up", fs.getcwd)
    t("relative after up", listing, "e")
    t("chdir missing", fs.chdir, "/missing")
    t("chdir to file", fs.chdir, "/e/b.txt")
    t("getcwd kept", fs.getcwd)
    t("open missing", fs.open, "/missing.txt", "r")
    t("open missing folder", fs.open, "/nope/x.txt", "w")
    t("open folder r", fs.open, "/e", "r")
    t("open folder w", fs.open, "/e", "w")
    t("open folder x", fs.open, "/e", "x")
    t("open existing x", fs.open, "/e/b.txt", "x")
    t("bad mode", fs.open, "/e/b.txt", "rw")
    t("file types", lambda: (type(fs.open("/e/b.txt", "rb")).__name__, type(fs.open("/e/b.txt", "r")).__name__))
    def seek_past_end():
        f = fs.open("/e/b.txt", "rb")
        p = (f.seek(100), f.tell(), f.read())
        f.close()
        return p
    t("seek past end", seek_past_end)
    def closed_file():
        f = fs.open("/e/b.txt", "r")
        f.close()
        f.close()
        return f.read()
    t("closed read", closed_file)
    def write_to_reader():
        f = fs.open("/e/b.txt", "r")
        try:
            return f.write("x")
        finally:
            f.close()
    t("write to reader", write_to_reader)
    def read_from_writer():
        f = fs.open("/e/w.txt", "w")
        try:
            return f.read()
        finally:
            f.close()
    t("read from writer", read_from_writer)
    t("append", lambda: (put("/e/b.txt", "+", "a"), get("/e/b.txt")))
    t("readonly", lambda: fs.readonly)
    t("remove", fs.remove, "/e/b.txt")
    t("emptied", listing, "/e")
    t("umount", fs.umount)
    return out
)";

// Gives each test its own temporary folder, mounted through the simulator and reachable from
// Python as host, with the prelude already run. Tests can thus act through Python and then check
// the result on the real disk.
class VfsHost : public ProgramTest<512 * 1024> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vfs_host_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ASSERT_TRUE(sim::mount_host_folder(folder.c_str()));
        // The head of the mount table is taken to be the mount just made, so nothing else may be
        // mounted ahead of it.
        host_mount = KU_STATE_VM(vfs_mount_table);
        define("host", host_mount->obj);
        define("VfsFat", KU_OBJ_FROM_PTR(&ku_fat_vfs_type));
        ASSERT_EQ(exec(prelude), "");
    }
    // The interpreter's mount pointers are cleared before the folder behind them is deleted, and
    // the base class is torn down last.
    void TearDown() override {
        KU_STATE_VM(vfs_mount_table) = nullptr;
        KU_STATE_VM(vfs_cur) = nullptr;
        std::filesystem::remove_all(folder);
        ProgramTest::TearDown();
    }
    // Stores the value in the program's globals under an interned name, so that code run later by
    // exec() or eval() can refer to it.
    void define(const char *name, ku_obj_t value) {
        ku_obj_dict_store(KU_OBJ_FROM_PTR(globals), KU_OBJ_NEW_QSTR(qstr_from_str(name)), value);
    }
    // Reads straight from the disk, bypassing the mount. A file that can't be opened gives an
    // empty string, so comparing with non-empty text also proves that the file exists.
    std::string host_file(const std::string &rel) {
        std::ifstream in(folder + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string folder;
    ku_vfs_mount_t *host_mount = nullptr;
};

TEST_F(VfsHost, AnswersAsTheFatMountDoes) {
    ASSERT_EQ(exec("fat_answers = script(fat)\nhost_answers = script(host)\n"), "");
    // Checked before the loop, because the index runs over the FAT list and is used on both.
    ASSERT_EQ(eval("", "len(fat_answers) == len(host_answers)"), "True");
    size_t n = std::stoul(eval("", "len(fat_answers)"));
    for (size_t i = 0; i < n; i++) {
        std::string idx = std::to_string(i);
        // Entries are compared one at a time as printed text, and each holds its label, so a
        // failure names the step that differs.
        EXPECT_EQ(eval("", "host_answers[" + idx + "]"), eval("", "fat_answers[" + idx + "]"));
    }
    // The host saw the same tree.
    EXPECT_EQ(host_file("e/rel.txt"), "r");
    // The script's last change was to remove this file, while rel.txt, written by a relative path
    // after chdir to /e, stays.
    EXPECT_FALSE(std::filesystem::exists(folder + "/e/b.txt"));
}

// "." and ".." are resolved inside the mount: nothing reaches the host
// outside the folder, and ".." at the root stays there.
TEST_F(VfsHost, PathsStayInsideTheFolder) {
    // Starting with the folder's unique name keeps this file apart from those of other runs, but
    // it also lies outside what TearDown deletes, so the test removes it itself.
    std::string outside = folder + "_outside.txt"; // beside the folder
    std::ofstream(outside) << "outside";
    std::string name = std::filesystem::path(outside).filename();
    // Each spelling climbs above the root by a different route. With ".." held at the root, all of
    // them come down to "/" plus the name, which the folder doesn't contain, hence error 2
    // although the outside file exists. The folder /a is never created, and the answer is the
    // same.
    const std::string cases[] = {"/../" + name, "../" + name, "/a/../../" + name, "./../../" + name,
                                 "//..//" + name};
    for (const std::string &path : cases) {
        EXPECT_EQ(eval("", "err(host.stat, '" + path + "')"), "('OSError', (2,))") << path;
        // A failed open also carries the path in its args, spelled as the caller gave it and not
        // as resolved.
        EXPECT_EQ(eval("", "err(host.open, '" + path + "', 'r')"), "('OSError', (2, '" + path + "'))") << path;
    }
    std::filesystem::remove(outside);
    // From /sub the first ".." reaches the root and the other two stay there, so the current
    // directory is "/". The relative "../../made.txt" then lands in the folder itself.
    ASSERT_EQ(exec("host.mkdir('/sub')\nhost.chdir('/sub/../../..')\n"
                   "f = host.open('../../made.txt', 'w')\nf.write('in')\nf.close()\n"),
              "");
    EXPECT_EQ(eval("", "host.getcwd()"), "'/'");
    EXPECT_EQ(host_file("made.txt"), "in");
    EXPECT_FALSE(std::filesystem::exists(folder + "/../made.txt"));
    ASSERT_EQ(exec("host.chdir('sub/./')\n"), "");
    // The tuple is evaluated left to right, so it shows the directory before and after the chdir,
    // whose None means success.
    EXPECT_EQ(eval("", "(host.getcwd(), err(host.chdir, '../..'), host.getcwd())"), "('/sub', None, '/')");
}

// mount(readonly=True) makes the folder read-only for Python: every change
// raises EROFS, reading still works.
TEST_F(VfsHost, ReadOnlyMount) {
    // The file and the empty folder are made while writing still works, so that the later refusals
    // can't be blamed on missing names or a full folder.
    ASSERT_EQ(exec("f = host.open('/a.txt', 'w')\nf.write('kept')\nf.close()\nhost.mkdir('/d')\n"
                   "host.mount(True, False)\n"),
              "");
    const char *const changes[] = {
        "host.open('/a.txt', 'w')", "host.open('/a.txt', 'r+')", "host.open('/n.txt', 'x')",
        "host.open('/a.txt', 'a')", "host.mkdir('/e')",          "host.rmdir('/d')",
        "host.remove('/a.txt')",    "host.rename('/a.txt', '/b.txt')",
    };
    for (const char *change : changes) {
        // The lambda delays the call until err() is inside its try block. Without it the exception
        // would be raised while the argument is evaluated.
        EXPECT_EQ(eval("", std::string("err(lambda: ") + change + ")"), "('OSError', (30,))") << change;
    }
    // In each listed tuple 32768 (0x8000) marks a file and 16384 (0x4000) a folder, and the last
    // number is the size, 4 for "kept".
    EXPECT_EQ(eval("", "(host.readonly, host.open('/a.txt', 'r').read(), sorted(host.ilistdir('/')))"),
              "(True, 'kept', [('a.txt', 32768, 0, 4), ('d', 16384, 0, 0)])");
    // A later mount without readonly does not make it writable again.
    ASSERT_EQ(exec("host.mount(False, False)\n"), "");
    EXPECT_EQ(eval("", "(host.readonly, err(host.mkdir, '/e'))"), "(True, ('OSError', (30,)))");
    EXPECT_EQ(host_file("a.txt"), "kept");
}

// A path whose host form would not fit the host's limit is an invalid name,
// as an overlong name is on FAT; one that fits is merely not there.
TEST_F(VfsHost, PathLengthLimit) {
    // The longest path inside the mount: with its leading "/", the folder's
    // name before it and the terminating NUL it fills PATH_MAX bytes.
    size_t longest = PATH_MAX - 2 - folder.size();
    auto path_of_length = [](size_t n) {
        std::string path;
        while (path.size() < n) {
            // Puts a slash at index 99, 199 and so on, giving names of 99 characters. Each is
            // short enough for a host file name, so only the total length is tested.
            path += path.size() % 100 == 99 ? '/' : 'x';
        }
        return path;
    };
    std::string fits = path_of_length(longest);
    std::string too_long = path_of_length(longest + 1);
    // A path ending in a slash would have its last character add nothing to a name, and the
    // one-character boundary would no longer be exact.
    ASSERT_NE(fits.back(), '/');
    ASSERT_NE(too_long.back(), '/');
    EXPECT_EQ(eval("", "err(host.stat, '" + fits + "')"), "('OSError', (2,))");
    EXPECT_EQ(eval("", "err(host.stat, '" + too_long + "')"), "('OSError', (22,))");
    EXPECT_EQ(eval("", "err(host.open, '" + too_long + "', 'w')"), "('OSError', (22, '" + too_long + "'))");
    // The import check reports by return value, so the overlong path shows up as not existing
    // instead of as error 22.
    EXPECT_EQ(ku_vfs_import_stat(("/" + too_long).c_str()), KU_IMPORT_STAT_NO_EXIST);
}

// Files print with their type's name and address, as the board's do.
TEST_F(VfsHost, FilesPrintAsTheBoardsDo) {
    // The write comes first because it creates the file that the second open reads.
    ASSERT_EQ(exec("fb = host.open('/p.bin', 'wb')\nft = host.open('/p.bin', 'r')\n"), "");
    char want[64];
    snprintf(want, sizeof want, "<io.FileIO %p>", ku_obj_to_ptr<void>(get("fb")));
    // eval() gives the printed form of its result, so a string comes back inside quotes.
    EXPECT_EQ(eval("", "repr(fb)"), std::string("'") + want + "'");
    snprintf(want, sizeof want, "<io.TextIOWrapper %p>", ku_obj_to_ptr<void>(get("ft")));
    EXPECT_EQ(eval("", "str(ft)"), std::string("'") + want + "'");
    EXPECT_EQ(exec("fb.close()\nft.close()\n"), "");
}

// Import asks the mount directly, through its filesystem protocol.
TEST_F(VfsHost, ImportStat) {
    // Both entries are made directly on the host, so the mount has to find things it did not
    // create.
    std::filesystem::create_directory(folder + "/pkg");
    std::ofstream(folder + "/mod.py") << "X = 1\n";
    EXPECT_EQ(ku_vfs_import_stat("/pkg"), KU_IMPORT_STAT_DIR);
    EXPECT_EQ(ku_vfs_import_stat("/mod.py"), KU_IMPORT_STAT_FILE);
    EXPECT_EQ(ku_vfs_import_stat("mod.py"), KU_IMPORT_STAT_FILE);
    EXPECT_EQ(ku_vfs_import_stat("/missing.py"), KU_IMPORT_STAT_NO_EXIST);
    EXPECT_EQ(ku_vfs_import_stat("/../mod.py"), KU_IMPORT_STAT_FILE); // the folder's own
    // Makes the host mount the current one, so that the import statement looks up mod there.
    KU_STATE_VM(vfs_cur) = host_mount;
    EXPECT_EQ(exec("import mod\nassert mod.X == 1\n"), "");
}

} // namespace
