// The internal filesystem on a fresh temporary flash image: first boot makes
// exactly the starter set, which the host's FAT tools accept; an existing
// volume is kept, a damaged one is not reformatted without force; write
// arbitration decides between the program and the USB host; paths resolve
// to their FAT mount; the whole-file helpers read and write through the FAT
// library. A folder that grows while the power is cut at every flash
// operation stays whole. The last test measures the wear of a 1 MiB
// sequential write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "py/state.h"
#include "sim/sim.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "tests/unit/support/interpreter.h"
#include "tests/unit/support/temp_file.h"

namespace {

constexpr uint32_t block_size = 512;
// 8 MiB less two 4096-byte pages is 8380416 bytes, so the partition has 16368 blocks. The disk
// numbers them from 1, which makes 16368 itself the last valid disk block.
constexpr uint32_t disk_blocks = (8 * 1024 * 1024 - 2 * 4096) / block_size;

// googletest calls SetUp once before the first test of a run, so the port is up before a fixture
// or test body touches the flash.
class PortEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        port_init();
    }
};
// The initializer of this namespace-scope variable does the registering, before main starts the
// tests. googletest takes ownership of the object, so nothing here deletes it.
const auto *const port_environment = ::testing::AddGlobalTestEnvironment(new PortEnvironment);

// Runs a host tool; its exit status, with what it printed in *out.
int run_tool(const std::string &command, std::string *out) {
    out->clear();
    // The redirection merges error output into the captured text, so a failed expectation can show
    // what the tool complained about.
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    char buf[512];
    size_t n;
    // The pipe is drained to its end before pclose waits, because a tool with much to print would
    // otherwise block on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out->append(buf, n);
    }
    int status = pclose(p);
    // A tool ended by a signal has no exit status and gives -1, the same as a failed popen, so a
    // comparison with 0 fails in both cases.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every entry under [dir]: files with their size, folders as -1.
void list_tree(FATFS *fs, const std::string &dir, std::map<std::string, long> *out) {
    // Results are gathered in *out across the recursion. ASSERT macros need a void function and
    // return from the current level only: a failure in a subfolder is recorded, but the outer loop
    // carries on.
    DIR d;
    ASSERT_EQ(f_opendir(fs, &d, dir.c_str()), FR_OK) << dir;
    for (;;) {
        FILINFO info;
        ASSERT_EQ(f_readdir(&d, &info), FR_OK);
        // FatFs marks the end of a directory with an empty name, not with an error code.
        if (info.fname[0] == '\0') {
            break;
        }
        // The root already ends in a slash, so it is not joined with another: "/" gives "/sd", and
        // "/sd" gives "/sd/placeholder.txt".
        std::string path = (dir == "/" ? "/" : dir + "/") + info.fname;
        if (info.fattrib & AM_DIR) {
            (*out)[path + "/"] = -1;
            // The map key carries a trailing slash to tell folders from files, but the recursion
            // gets the path without it, or the join above would double the slash.
            list_tree(fs, path, out);
        } else {
            (*out)[path] = static_cast<long>(info.fsize);
        }
    }
    f_closedir(&d);
}

// A failed open of whatever cause gives "<missing>", so callers can tell an absent file from an
// empty one, which gives "".
std::string read_whole(FATFS *fs, const char *path) {
    FIL f;
    if (f_open(fs, &f, path, FA_READ) != FR_OK) {
        return "<missing>";
    }
    std::string text(f_size(&f), '\0');
    UINT got = 0;
    EXPECT_EQ(f_read(&f, text.data(), static_cast<UINT>(text.size()), &got), FR_OK);
    f_close(&f);
    // Cutting to the count really read keeps a short read from being padded with zero bytes.
    text.resize(got);
    return text;
}

// Each test gets an image file of its own. SetUp does not mount anything: the tests call
// filesystem_init themselves, since its arguments are part of what they check.
class Filesystem : public ::testing::Test {
protected:
    void SetUp() override {
        supervisor_flash_release_cache();
        image = temp_path("corvane-fs");
        std::string error;
        ASSERT_TRUE(sim::flash_start(image, "", &error)) << error;
        // Resetting here means the counters hold only what the test itself causes, which the
        // erased-flash test needs for its zero count.
        sim::flash_stats_reset();
    }
    void TearDown() override {
        // Flushing comes before the unlink, while the image still has its name.
        filesystem_flush();
        unlink(image.c_str());
    }
    // Valid only after a successful filesystem_init; without a mount filesystem_corvy() is null,
    // as the erased-flash test shows.
    static FATFS *volume() {
        return &filesystem_corvy()->fatfs;
    }
    // The FAT partition: flash block 0 is the disk's block 1, the volume's
    // first sector.
    std::string dump_partition() {
        // The host tools read the image file directly, so pending writes must reach it first. The
        // copy takes the first 8380416 bytes and leaves out the rest of the image; the caller
        // unlinks it.
        filesystem_flush();
        std::string part = temp_path("corvane-part");
        std::string cmd = "head -c " + std::to_string(disk_blocks * block_size) + " " + image + " > " + part;
        EXPECT_EQ(system(cmd.c_str()), 0);
        return part;
    }
    std::string image;
};

TEST_F(Filesystem, FirstBootMakesExactlyTheStarterSet) {
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    EXPECT_EQ(KU_STATE_VM(vfs_mount_table), KU_STATE_VM(vfs_cur));
    ku_vfs_mount_t *root = KU_STATE_VM(vfs_mount_table);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->str, "/");
    EXPECT_EQ(root->len, 1u);
    EXPECT_EQ(root->next, nullptr);
    EXPECT_EQ(root->obj, static_cast<ku_obj_t>(filesystem_corvy()));
    EXPECT_EQ(filesystem_corvy()->base.type, &ku_fat_vfs_type);

    std::map<std::string, long> tree;
    list_tree(volume(), "/", &tree);
    // The maps are compared whole, so an extra entry fails as surely as a missing one. The sizes
    // include the newline: print("Hello World!") is 21 characters, which makes 22 bytes.
    const std::map<std::string, long> expected = {
        {"/.fseventsd/", -1},   {"/.fseventsd/no_log", 0}, {"/.metadata_never_index", 0},
        {"/.Trashes", 0},       {"/.Trash-1000", 0},       {"/sd/", -1},
        {"/sd/placeholder.txt", 57}, {"/settings.toml", 0}, {"/code.py", 22},
        {"/lib/", -1},
    };
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(read_whole(volume(), "/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(read_whole(volume(), "/sd/placeholder.txt"),
              "SD cards mounted at /sd will hide this file from Python.\n");
    // A FAT label has at most 11 characters, plus the terminator.
    char label[12];
    ASSERT_EQ(f_getlabel(volume(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "CORVY");

    // The host's tools read the same volume.
    std::string part = dump_partition();
    std::string out;
    EXPECT_EQ(run_tool("fsck.fat -n " + part, &out), 0) << out;
    // The text is searched as well, so a report of differing copies fails the test even if the
    // tool exits with 0.
    EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    EXPECT_EQ(run_tool("MTOOLS_SKIP_CHECK=1 mdir -a -i " + image + " ::", &out), 0) << out;
    EXPECT_NE(out.find("Volume in drive : is CORVY"), std::string::npos) << out;
    for (const char *name :
         {"code     py         22", "settings.toml", "lib          <DIR>", "sd           <DIR>", ".fseventsd"}) {
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    }
    EXPECT_EQ(run_tool("MTOOLS_SKIP_CHECK=1 mtype -i " + image + " ::/code.py", &out), 0);
    EXPECT_EQ(out, "print(\"Hello World!\")\n");
    unlink(part.c_str());
}

TEST_F(Filesystem, ErasedFlashIsNotFormattedWithoutPermission) {
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_FALSE(filesystem_present());
    EXPECT_EQ(filesystem_corvy(), nullptr);
    // Flushing first forces out any write still held back, so the zero count below covers those
    // too.
    filesystem_flush();
    EXPECT_EQ(sim::flash_stats().bytes_written, 0u);
}

TEST_F(Filesystem, AnExistingVolumeIsKeptAndForceMakesItAfresh) {
    ASSERT_TRUE(filesystem_init(true, false));
    // These two flags together bar the program from writing, so the check after the second init
    // passes only if mounting has reset them.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    ASSERT_TRUE(filesystem_init(true, false));
    // Mounting clears the arbitration flags.
    EXPECT_TRUE(filesystem_is_writable_by_python(filesystem_corvy()));
    FIL f;
    ASSERT_EQ(f_open(volume(), &f, "/mine.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    filesystem_flush();

    ASSERT_TRUE(filesystem_init(false, false));
    // The file was created empty, so "" proves it survived the remount; a lost file would read
    // "<missing>".
    EXPECT_EQ(read_whole(volume(), "/mine.txt"), "");
    ASSERT_TRUE(filesystem_init(true, true));
    EXPECT_EQ(read_whole(volume(), "/mine.txt"), "<missing>");
    EXPECT_EQ(read_whole(volume(), "/code.py"), "print(\"Hello World!\")\n");
}

// A volume that cannot be read (here its flash is gone: every read fails)
// is a mount error other than "no filesystem": it is left alone.
TEST_F(Filesystem, ADamagedVolumeIsNotReformatted) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    ASSERT_EQ(truncate(image.c_str(), 0), 0);
    EXPECT_FALSE(filesystem_init(true, false));
    EXPECT_FALSE(filesystem_present());
    // A pending write would make the file grow again here, which the size check below would catch.
    filesystem_flush();
    std::string out;
    EXPECT_EQ(run_tool("stat -c %s " + image, &out), 0);
    EXPECT_EQ(out, "0\n"); // nothing was written
    // The image gets its full length back before TearDown flushes once more.
    ASSERT_EQ(truncate(image.c_str(), 8 * 1024 * 1024), 0);
}

TEST(Arbitration, PredicatesFollowTheFlags) {
    struct flag_case {
        uint16_t flags;
        bool python, usb;
    };
    constexpr uint16_t U = BLOCKDEV_USB_WRITABLE;
    constexpr uint16_t C = BLOCKDEV_CONCURRENT_WRITE_PROTECTED;
    constexpr uint16_t I = BLOCKDEV_IGNORE_WRITE_PROTECTION;
    const flag_case cases[] = {
        {0, true, true},         {U, true, true},         {C, true, false},         {U | C, false, true},
        {I, true, true},         {U | I, true, true},     {C | I, true, true},      {U | C | I, true, true},
        {BLOCKDEV_LOCKED | C, true, false},
    };
    // No volume is mounted here: the predicates are exercised on a zeroed structure whose flags
    // alone are set.
    fs_user_mount_t vfs{};
    for (const flag_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        // Assigning the whole field also drops the lock, so no case inherits state from the one
        // before.
        vfs.blockdev.flags = BLOCKDEV_NATIVE;
        filesystem_set_writable_by_usb(&vfs, c.flags & U);
        filesystem_set_concurrent_write_protection(&vfs, c.flags & C);
        filesystem_set_ignore_write_protection(&vfs, c.flags & I);
        if (c.flags & BLOCKDEV_LOCKED) {
            ASSERT_TRUE(blockdev_lock(&vfs));
        }
        EXPECT_EQ(vfs.blockdev.flags, BLOCKDEV_NATIVE | c.flags);
        EXPECT_EQ(filesystem_is_writable_by_python(&vfs), c.python);
        EXPECT_EQ(filesystem_is_writable_by_usb(&vfs), c.usb);
    }
    // This relies on the last table entry leaving the lock held: a second lock must fail until it
    // is released. A case added after that entry without LOCKED would break this.
    EXPECT_FALSE(blockdev_lock(&vfs));
    blockdev_unlock(&vfs);
    EXPECT_EQ(vfs.blockdev.flags & BLOCKDEV_LOCKED, 0);
    EXPECT_TRUE(blockdev_lock(&vfs));
}

// With the host as the writer, the FAT library hears "write-protected" and
// refuses the program's writes, while the host's block writes go through.
TEST_F(Filesystem, HostWritableMeansProgramReadOnly) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    FIL f;
    EXPECT_EQ(f_open(volume(), &f, "/new.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(volume(), "/folder"), FR_WRITE_PROTECTED);
    EXPECT_EQ(read_whole(volume(), "/code.py"), "print(\"Hello World!\")\n");

    std::vector<uint8_t> block(block_size, 0x5A);
    // Disk block 16368 is flash block 16367, the last of the partition, so this also tests the
    // upper bound. Zero means success.
    EXPECT_EQ(flash_write_blocks(static_cast<ku_obj_t>(filesystem_corvy()), block.data(), disk_blocks, 1), 0u);
    std::vector<uint8_t> back(block_size);
    EXPECT_EQ(flash_read_blocks(static_cast<ku_obj_t>(filesystem_corvy()), back.data(), disk_blocks, 1), 0u);
    EXPECT_EQ(back, block);

    // The boot phase may write in spite of the protection.
    filesystem_set_internal_ignore_write_protection(true);
    ASSERT_EQ(f_open(volume(), &f, "/new.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
    filesystem_set_internal_ignore_write_protection(false);
    // The program as the writer: the library may write again.
    filesystem_set_internal_writable_by_usb(false);
    // Concurrent protection is still on; clearing the USB flag alone hands the right to write from
    // the host to the program.
    EXPECT_EQ(f_mkdir(volume(), "/folder"), FR_OK);
    EXPECT_FALSE(filesystem_is_writable_by_usb(filesystem_corvy()));
}

TEST_F(Filesystem, PathsFindTheirFatMount) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *corvy = filesystem_corvy();
    static fs_user_mount_t card{};
    card.base.type = &ku_fat_vfs_type;
    static ku_obj_base_t not_fat{&ku_type_vfs_fat_fileio};
    // The list is searched with three mounts: /other, then /sd, then the root. The number is the
    // length of the mount path, 3 for "/sd".
    ku_vfs_mount_t sd = {"/sd", 3, static_cast<ku_obj_t>(&card), KU_STATE_VM(vfs_mount_table)};
    ku_vfs_mount_t other = {"/other", 6, static_cast<ku_obj_t>(&not_fat), &sd};
    KU_STATE_VM(vfs_mount_table) = &other;

    struct path_case {
        const char *path;
        fs_user_mount_t *mount;
        const char *inside;
    };
    // A mount matches only at a path boundary, so "/sdx/c" stays with the root. The prefix is
    // stripped, "/sd/a/b.txt" becoming "/a/b.txt", and the bare mount point becomes "/". A
    // relative path goes unchanged to the current volume, and a mount of another type gives null.
    const path_case cases[] = {
        {"/code.py", corvy, "/code.py"}, {"/", corvy, "/"},          {"lib/x.py", corvy, "lib/x.py"},
        {"/sd/a/b.txt", &card, "/a/b.txt"}, {"/sd", &card, "/"},     {"/sdx/c", corvy, "/sdx/c"},
        {"/other/x", nullptr, nullptr},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.path);
        const char *inside = nullptr;
        EXPECT_EQ(filesystem_for_path(c.path, &inside), c.mount);
        if (c.mount != nullptr) {
            EXPECT_STREQ(inside, c.inside);
        }
    }
    // Without the root mount nothing holds "/lib".
    KU_STATE_VM(vfs_mount_table) = &sd;
    sd.next = nullptr;
    const char *inside = nullptr;
    EXPECT_EQ(filesystem_for_path("/lib", &inside), nullptr);
    // sd and other live on this function's stack, so the global table must not point to them after
    // the test returns.
    KU_STATE_VM(vfs_mount_table) = nullptr;
    KU_STATE_VM(vfs_cur) = nullptr;
}

// The helpers put their buffers on the interpreter's heap.
class WholeFiles : public InterpreterTest<> {
protected:
    void SetUp() override {
        // The interpreter comes up first and goes down last, so its heap exists for as long as the
        // helpers may use it.
        InterpreterTest::SetUp();
        supervisor_flash_release_cache();
        image = temp_path("corvane-fs");
        std::string error;
        ASSERT_TRUE(sim::flash_start(image, "", &error)) << error;
        ASSERT_TRUE(filesystem_init(true, false));
    }
    void TearDown() override {
        filesystem_flush();
        unlink(image.c_str());
        InterpreterTest::TearDown();
    }
    std::string image;
};

TEST_F(WholeFiles, WriteAndReadBack) {
    const char text[] = "Board ID:nordic_nrf5340dk\nUID:C04A5E105340D17E\n";
    // The terminator is left out of the length, so the file holds just the text.
    ASSERT_TRUE(filesystem_write_file_maybe("/boot_out.txt", text, sizeof text - 1));
    char *data = nullptr;
    size_t len = 0;
    ASSERT_TRUE(filesystem_read_file_maybe("/boot_out.txt", 1000, &data, &len));
    // The string is built from the returned length, so nothing depends on a terminator. The buffer
    // belongs to the caller, which frees it after each successful read.
    EXPECT_EQ(std::string(data, len), text);
    m_free(data);
    // At most max_len bytes.
    ASSERT_TRUE(filesystem_read_file_maybe("/boot_out.txt", 5, &data, &len));
    EXPECT_EQ(std::string(data, len), "Board");
    m_free(data);
    // Create-always: a shorter text replaces the longer one.
    ASSERT_TRUE(filesystem_write_file_maybe("/boot_out.txt", "x", 1));
    ASSERT_TRUE(filesystem_read_file_maybe("/boot_out.txt", 1000, &data, &len));
    EXPECT_EQ(std::string(data, len), "x");
    m_free(data);

    EXPECT_FALSE(filesystem_read_file_maybe("/none.txt", 1000, &data, &len));
    // The write helper does not create missing parent folders; it reports failure.
    EXPECT_FALSE(filesystem_write_file_maybe("/no/such/folder.txt", "x", 1));
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    EXPECT_FALSE(filesystem_write_file_maybe("/boot_out.txt", "y", 1));
    filesystem_set_internal_concurrent_write_protection(false);

    filesystem_flush();
    std::string out;
    EXPECT_EQ(run_tool("MTOOLS_SKIP_CHECK=1 mtype -i " + image + " ::/boot_out.txt", &out), 0);
    // Getting "x" also shows that the refused write of "y" did not truncate the file.
    EXPECT_EQ(out, "x");
}

// Filling fresh space writes erased blocks directly: a 1 MiB file written
// in order costs far less than one erase per page it fills (only the pages
// of the FAT and the folder are rewritten).
TEST_F(Filesystem, SequentialMegabyteWearsLittle) {
    ASSERT_TRUE(filesystem_init(true, false));
    // The writes of formatting are flushed out before the counters restart, so they are not
    // charged to the file.
    filesystem_flush();
    sim::flash_stats_reset();
    FIL f;
    ASSERT_EQ(f_open(volume(), &f, "/big.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> chunk(4096);
    for (uint32_t i = 0; i < 256; i++) {
        // The pattern shifts with i, so no two of the 256 chunks are alike. In chunk 1, byte 20 is
        // 1 + 260 = 261, stored as 5.
        for (size_t j = 0; j < chunk.size(); j++) {
            chunk[j] = static_cast<uint8_t>(i + j * 13);
        }
        UINT written = 0;
        ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &written), FR_OK);
        ASSERT_EQ(written, chunk.size());
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    // Without this flush, data still held back would be missing from the counters.
    filesystem_flush();
    sim::flash_statistics st = sim::flash_stats();
    printf("1 MiB sequential write: %s", sim::flash_stats_json(st).c_str());
    EXPECT_GE(st.bytes_written, 1024u * 1024u);
    // The file fills 256 pages of 4096 bytes, so the limit is 64 erases, a quarter of one per
    // page.
    EXPECT_LT(st.erases, 256u / 4);

    std::string part = dump_partition();
    std::string out;
    EXPECT_EQ(run_tool("fsck.fat -n " + part, &out), 0) << out;
    unlink(part.c_str());
}

// ---------------------------------------------------------------------------
// Power cuts while a folder grows.

std::vector<uint8_t> read_file_bytes(const std::string &path) {
    std::vector<uint8_t> data;
    FILE *f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) {
        return data;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    fclose(f);
    return data;
}

void write_file_bytes(const std::string &path, const std::vector<uint8_t> &data) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    close(fd);
}

uint32_t le16(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8;
}

// A FAT16 volume read straight from the raw flash (flash offset 0 is its
// boot sector), independently of the FAT library: the clusters of the
// root-level folder [name] (8.3, space-padded) as the first FAT chains them,
// each cluster's bytes.
std::vector<std::vector<uint8_t>> raw_folder_clusters(const std::vector<uint8_t> &img, const char *name) {
    uint32_t bytes_per_sector = le16(img, 11);
    uint32_t sectors_per_cluster = img[13];
    uint32_t reserved = le16(img, 14);
    uint32_t fats = img[16];
    uint32_t root_entries = le16(img, 17);
    uint32_t fat_sectors = le16(img, 22);
    size_t fat = reserved * bytes_per_sector;
    size_t root = (reserved + fats * fat_sectors) * bytes_per_sector;
    size_t data = root + root_entries * 32;
    size_t cluster_bytes = sectors_per_cluster * bytes_per_sector;
    std::vector<std::vector<uint8_t>> clusters;
    for (uint32_t e = 0; e < root_entries; e++) {
        size_t at = root + e * 32;
        if (memcmp(&img[at], name, 11) != 0) {
            continue;
        }
        uint32_t cl = le16(img, at + 26);
        while (cl >= 2 && cl < 0xFFF8 && clusters.size() < 64) {
            size_t off = data + (cl - 2) * cluster_bytes;
            clusters.emplace_back(img.begin() + static_cast<long>(off),
                                  img.begin() + static_cast<long>(off + cluster_bytes));
            cl = le16(img, fat + cl * 2);
        }
    }
    return clusters;
}

// What fsck.fat may say about a volume after a power cut without any loss:
// clusters taken but not yet in a file, and the FAT copies differing while
// the first (the one read) is intact.
std::string fsck_damage(const std::string &image) {
    std::string out;
    run_tool("fsck.fat -n " + image, &out);
    static const std::regex harmless(R"(Reclaimed \d+ unused clusters? \(\d+ bytes\)\.|)"
                                     R"(FATs differ but appear to be intact\.|  Using first FAT\.|)"
                                     R"(Leaving filesystem unchanged\.|fsck\.fat .*|.*: \d+ files, \d+/\d+ clusters|)");
    std::string damage;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, harmless)) {
            damage += line + "\n";
        }
    }
    return damage;
}

void create_file(FATFS *fs, const std::string &path, const std::string &text) {
    FIL f;
    if (f_open(fs, &f, path.c_str(), FA_WRITE | FA_CREATE_NEW) != FR_OK) {
        return;
    }
    UINT written = 0;
    f_write(&f, text.data(), static_cast<UINT>(text.size()), &written);
    f_close(&f);
}

// The folder's first cluster is full, so the next file adds a cluster to
// it. The power is cut after each program or erase call of that change in
// turn; after the board starts again the folder must list its old files and
// at most the new one, every entry of every cluster in its chain must be a
// real entry (a cluster linked before it was cleared reads as erased
// flash), and fsck.fat must find nothing lost.
TEST_F(Filesystem, APowerCutWhileAFolderGrowsLeavesItWhole) {
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_EQ(f_mkdir(volume(), "/data"), FR_OK);
    ASSERT_EQ(volume()->fs_type, FS_FAT16); // what raw_folder_clusters reads
    uint32_t per_cluster = volume()->csize * block_size / 32;
    std::set<std::string> old_names;
    for (uint32_t i = 0; i + 2 < per_cluster; i++) {
        char name[16];
        snprintf(name, sizeof name, "F%03u.TXT", static_cast<unsigned>(i));
        create_file(volume(), std::string("/data/") + name, name);
        old_names.insert(name);
    }
    filesystem_flush();
    const std::vector<uint8_t> before = read_file_bytes(image);
    ASSERT_EQ(raw_folder_clusters(before, "DATA       ").size(), 1u);

    const std::string text = "the file that grows the folder\n";
    auto grow = [&](int64_t cut) {
        uint64_t start = sim::flash_operations();
        sim::flash_cut_power_after(cut);
        create_file(volume(), "/data/NEW.TXT", text);
        filesystem_flush();
        sim::flash_cut_power_after(-1);
        return sim::flash_operations() - start;
    };
    // The board off and on again: what RAM held is gone, the flash stays.
    auto power_cycle = [&] {
        port_internal_flash_forget();
        return filesystem_init(false, false);
    };
    uint64_t steps = grow(-1);
    ASSERT_EQ(raw_folder_clusters(read_file_bytes(image), "DATA       ").size(), 2u);
    ASSERT_GT(steps, 0u);

    int grown = 0;
    for (uint64_t cut = 0; cut <= steps; cut++) {
        SCOPED_TRACE(testing::Message() << "power cut after " << cut << " of " << steps << " flash operations");
        port_internal_flash_forget();
        write_file_bytes(image, before);
        ASSERT_TRUE(filesystem_init(false, false));
        grow(static_cast<int64_t>(cut));
        ASSERT_TRUE(power_cycle());

        std::map<std::string, long> tree;
        list_tree(volume(), "/data", &tree);
        std::set<std::string> names;
        for (const auto &entry : tree) {
            names.insert(entry.first.substr(strlen("/data/")));
        }
        std::set<std::string> with_new = old_names;
        with_new.insert("NEW.TXT");
        EXPECT_TRUE(names == old_names || names == with_new) << names.size() << " entries";
        if (names == with_new) {
            std::string got = read_whole(volume(), "/data/NEW.TXT");
            EXPECT_TRUE(got.empty() || got == text) << got;
            grown += got == text;
        }
        filesystem_flush();

        std::vector<uint8_t> now = read_file_bytes(image);
        std::vector<std::vector<uint8_t>> clusters = raw_folder_clusters(now, "DATA       ");
        ASSERT_FALSE(clusters.empty());
        for (size_t c = 0; c < clusters.size(); c++) {
            int erased = 0;
            for (size_t at = 0; at < clusters[c].size(); at += 32) {
                erased += clusters[c][at] == 0xFF;
            }
            EXPECT_EQ(erased, 0) << "erased entries in cluster " << c << " of the folder";
        }
        EXPECT_EQ(fsck_damage(image), "");
    }
    // The last cut falls after every operation: the file is there.
    EXPECT_GE(grown, 1);
}

} // namespace
