// The FAT library on a RAM disk: formatting, files, names, folders and the
// volume label, and the images it writes checked by the standard FAT tools
// (fsck.fat, mtools) in both directions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "lib/fatfs/ff_internal.h"
#include "support/ramdisk.h"

namespace {

// Sizes in these tests count 512-byte sectors, so this is 1048576 / 512 = 2048. An expression such
// as 8 * MiB - 8 is therefore 16376 sectors, not a number of bytes.
constexpr uint32_t MiB = 2048; // sectors

// Fills a string from a 32-bit linear congruential generator, so the same seed and length give the
// same bytes again and a shorter result is a prefix of a longer one. Tests rely on both: they
// rebuild expected contents from the seed instead of keeping them. The arithmetic wraps by design,
// and n = 0 gives an empty string.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state. The low bits of such a generator repeat after a few
        // steps, which would make neighbouring sectors look alike and hide a misplaced one.
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// The status is the command's exit code, or -1 when the pipe could not be opened or the command
// did not exit normally. The text holds stdout and stderr mixed together, so an exact comparison
// with it also proves that nothing was printed as an error.
struct tool_result {
    int status;
    std::string out;
};

// Runs a shell command with UTF-8 names, capturing stdout and stderr.
tool_result run(const std::string &cmd) {
    // The variables in front and the redirection at the end bind to one simple command, so cmd
    // must not be a pipeline or a list joined with ; or &&. File names inside it must already be
    // quoted.
    std::string full = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    tool_result r{-1, ""};
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    // Reads up to end of file before closing the pipe, so that long output such as a dumped file
    // is complete. fread with item size 1 returns the byte count, and append with a length keeps
    // null bytes.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(p);
    // pclose returns a wait status, not an exit code. A command ended by a signal has no exit code
    // and is reported as -1, which no caller takes for success.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool have_tool(const char *name) {
    // The shell's own lookup answers without starting the tool: the exit status is 0 only when the
    // name resolves to something that can be run.
    return run(std::string("command -v ") + name + " >/dev/null").status == 0;
}

// Wraps a string for the shell in single quotes, where nothing but the quote itself is special. A
// quote inside closes the string, adds an escaped quote and opens it again, so it's becomes
// 'it'\''s'. Names with spaces or non-ASCII letters pass unchanged.
std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// A clean check prints the version line and one summary line only.
void expect_fsck_clean(const std::string &image) {
    // With -n the checker only reports and leaves the image as it is, so the same file can be
    // handed to other tools afterwards.
    tool_result r = run("fsck.fat -n " + quote(image));
    EXPECT_EQ(r.status, 0) << r.out;
    size_t lines = 0;
    for (char c : r.out) {
        lines += c == '\n';
    }
    // The exit status alone is not enough: a remark about the volume adds a line to the output, so
    // the line count catches remarks that leave the status at 0.
    EXPECT_EQ(lines, 2u) << r.out;
    EXPECT_NE(r.out.find(" files, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" clusters"), std::string::npos) << r.out;
}

// Collects the non-empty lines without their order or repeats, because tools and the library may
// list a folder in different orders. The text "a\n\nb" gives {a, b}: the blank line is dropped and
// the last line counts without a newline.
std::set<std::string> split_lines(const std::string &s) {
    std::set<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string::npos) {
            // A last line without a newline is treated as ending at the end of the text. The
            // position then becomes size + 1, which ends the loop.
            nl = s.size();
        }
        if (nl > pos) {
            out.insert(s.substr(pos, nl - pos));
        }
        pos = nl + 1;
    }
    return out;
}

// Holds one RAM disk and one mount record for a test and a scratch folder for image files. The
// helpers build on each other: attach connects the disk, format adds f_mkfs, and format_and_mount
// adds f_mount and a check of the FAT type. Library calls take fs, which points into the mount
// record, so both live as long as the fixture.
class FatTest : public ::testing::Test {
protected:
    ramdisk_t disk;
    fs_user_mount_t mount;
    FATFS *fs = &mount.fatfs;
    // Work space that f_mkfs is given together with its length. It needs at least one sector: a
    // test below passes 512 and succeeds, another passes 100 and is refused.
    BYTE work[4096];
    std::string tmpdir;

    void SetUp() override {
        // mkdtemp replaces the X letters in place, so the template has to be a writable array and
        // not a pointer to a literal. The folder is new for each test, which keeps tests running
        // at the same time apart.
        char tmpl[] = "/tmp/fatfs_test_XXXXXX";
        char *d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        tmpdir = d;
    }
    void TearDown() override {
        run("rm -rf " + quote(tmpdir));
    }
    // Gives the bare path for file calls. When the path goes into a shell command, the caller has
    // to pass it through quote.
    std::string tmp(const std::string &name) const {
        return tmpdir + "/" + name;
    }

    // Changes the size and connects the disk but leaves the sectors alone, so a partition table or
    // a loaded image can be put on the disk first. Partition 0 means the library looks for the
    // volume itself; a higher number names a table entry.
    void attach(uint32_t sectors, BYTE part = 0) {
        disk.sectors = sectors;
        ramdisk_attach(&mount, &disk, part);
    }
    // Old sectors are not wiped before formatting, so a test that needs a blank disk clears
    // disk.data first. An allocation unit of 0 leaves the cluster size to f_mkfs. The result is
    // returned unchecked because some tests expect a refusal.
    FRESULT format(uint32_t sectors, BYTE opt, DWORD au = 0, BYTE part = 0) {
        attach(sectors, part);
        return f_mkfs(fs, opt, au, work, sizeof work);
    }
    // A failed ASSERT leaves only this helper, not the test that called it. When it is called from
    // SetUp, the recorded failure keeps the test body from running.
    void format_and_mount(uint32_t sectors, BYTE opt, BYTE expect_type) {
        ASSERT_EQ(format(sectors, opt), FR_OK);
        ASSERT_EQ(f_mount(fs), FR_OK);
        ASSERT_EQ(fs->fs_type, expect_type);
    }
    // Writes the board's layout: sector 0 a partition table whose one
    // partition (type 0x06) starts at sector 1.
    void board_mbr(uint32_t sectors) {
        disk.sectors = sectors;
        uint8_t mbr[512] = {};
        // The four entries of a partition table begin at byte 446 and take 16 bytes each. Within
        // an entry the type is at 4, the start sector at 8 and the sector count at 12. Only the
        // low byte of the start is set here, the others stay 0.
        mbr[446 + 4] = 0x06;
        mbr[446 + 8] = 1;
        // Sector 0 belongs to the table, so the partition has one sector less than the disk. The
        // count is copied in the host's byte order, which has to be little-endian as the table is.
        uint32_t n = sectors - 1;
        std::memcpy(mbr + 446 + 12, &n, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        disk.write_sector(0, mbr);
    }

    // Writes the data in one call and closes the file. The mode decides what happens to an
    // existing file: the default replaces it, FA_OPEN_APPEND adds to it, and FA_OPEN_ALWAYS
    // overwrites from the start and keeps a longer tail.
    void write_file(const char *path, const std::string &data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
        FIL f;
        ASSERT_EQ(f_open(fs, &f, path, mode), FR_OK) << path;
        UINT bw = 0;
        ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw), FR_OK);
        // f_write reports success even when the volume fills up and only part of the data fits, so
        // the count has to be compared as well.
        ASSERT_EQ(bw, data.size());
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    // Returns a value, so it can use only EXPECT: the ASSERT macros return without a value and
    // need a void function. A failure is recorded and the caller still gets the bytes read so far.
    std::string read_file(const char *path) {
        FIL f;
        EXPECT_EQ(f_open(fs, &f, path, FA_READ), FR_OK) << path;
        std::string out;
        // 700 is no multiple of 512, so reads start and end inside sectors and have to join pieces
        // of neighbouring ones.
        char buf[700];
        UINT br;
        do {
            // Cleared before each read, so that a failed call that leaves the count alone ends the
            // loop. A file of 1400 bytes takes three reads of 700, 700 and 0 bytes.
            br = 0;
            EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
            out.append(buf, br);
        } while (br == sizeof buf);
        EXPECT_EQ(f_close(&f), FR_OK);
        return out;
    }
    std::vector<FILINFO> list(const char *path) {
        DIR d;
        std::vector<FILINFO> out;
        EXPECT_EQ(f_opendir(fs, &d, path), FR_OK) << path;
        for (;;) {
            FILINFO fno;
            EXPECT_EQ(f_readdir(&d, &fno), FR_OK);
            // The end of a folder is no error: f_readdir returns FR_OK with an empty name.
            if (fno.fname[0] == 0) {
                break;
            }
            out.push_back(fno);
        }
        EXPECT_EQ(f_closedir(&d), FR_OK);
        return out;
    }
    // Keeps the long names only, as a set, so tests compare a folder's contents whatever the order
    // of its entries on the disk.
    std::set<std::string> names(const char *path) {
        std::set<std::string> out;
        for (const FILINFO &f : list(path)) {
            out.insert(f.fname);
        }
        return out;
    }
    // Dumps the volume (the whole disk, or [first, first+count)) and checks
    // it with fsck.fat.
    std::string dump_checked(const char *name, uint32_t first = 0, uint32_t count = 0) {
        std::string img = tmp(name);
        // The default first and count of 0 dump the whole disk. For a partitioned disk the caller
        // passes the partition's range, as fsck.fat expects a boot sector at the start of the
        // file. The returned path is unquoted, and the image stays until TearDown.
        EXPECT_TRUE(disk.dump(img, first, count));
        expect_fsck_clean(img);
        return img;
    }
    void skip_without_tools() {
        if (!have_tool("fsck.fat") || !have_tool("mdir") || !have_tool("mkfs.fat")) {
            GTEST_SKIP() << "FAT tools missing";
        }
    }
};

// ---------------------------------------------------------------------------
// Formatting and mounting.

TEST_F(FatTest, MkfsChoosesTypeBySize) {
    // One volume size with format options, the expected result of f_mkfs and the expected FAT
    // type. The type is unused in the rows where formatting is refused.
    struct Case {
        uint32_t sectors;
        BYTE opt;
        FRESULT res;
        BYTE type;
    } cases[] = {
        {256, FM_ANY | FM_SFD, FR_OK, FS_FAT12},         // 128 KiB
        {2 * MiB, FM_ANY | FM_SFD, FR_OK, FS_FAT12},     // 2 MiB
        {8 * MiB - 8, FM_ANY | FM_SFD, FR_OK, FS_FAT16}, // the board's size
        {8 * MiB, FM_FAT | FM_SFD, FR_OK, FS_FAT16},
        {40 * MiB, FM_FAT32 | FM_SFD, FR_OK, FS_FAT32},
        {600 * MiB, FM_ANY | FM_SFD, FR_OK, FS_FAT32},
        {600 * MiB, FM_FAT | FM_SFD, FR_OK, FS_FAT16},
        {8 * MiB, FM_FAT32 | FM_SFD, FR_MKFS_ABORTED, 0}, // too few clusters for FAT32
        {3000 * MiB, FM_FAT | FM_SFD, FR_MKFS_ABORTED, 0}, // too many for FAT16
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectors << " sectors, opt " << int(c.opt));
        // Starts each row on an empty disk, so that no boot sector left by the row before can be
        // taken for the new one.
        disk.data.clear();
        ASSERT_EQ(format(c.sectors, c.opt), c.res);
        if (c.res != FR_OK) {
            continue;
        }
        ASSERT_EQ(f_mount(fs), FR_OK);
        EXPECT_EQ(fs->fs_type, c.type);
        EXPECT_EQ(fs->volbase, 0u);
        auto b = disk.sector(0);
        // Fixed boot sector fields that other systems look at: the jump instruction, the
        // fixed-disk media byte at 21, 63 sectors per track at 24, 255 heads at 26 and the
        // signature at 510. Two-byte fields are little-endian.
        EXPECT_EQ(b[0], 0xEB);
        EXPECT_EQ(b[2], 0x90);
        EXPECT_EQ(b[21], 0xF8);
        EXPECT_EQ(b[24] | b[25] << 8, 63);
        EXPECT_EQ(b[26] | b[27] << 8, 255);
        EXPECT_EQ(b[510], 0x55);
        EXPECT_EQ(b[511], 0xAA);
        // FAT32 has a longer parameter block, which moves the label from byte 43 to byte 71. The
        // type text follows the 11 label bytes, at 54 or 82.
        UINT lab = c.type == FS_FAT32 ? 71 : 43;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[lab]), 11), "NO NAME    ");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[lab + 11]), 5),
                  c.type == FS_FAT32 ? "FAT32" : c.type == FS_FAT16 ? "FAT16" : "FAT12");
        DWORD nfree = 0;
        ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
        // The FAT's first two entries stand for no cluster, so a new volume has n_fatent - 2 of
        // them. On FAT32 the root folder is itself a cluster chain and already uses one; on FAT12
        // and FAT16 it lies outside the clusters.
        EXPECT_EQ(nfree, fs->n_fatent - 2 - (c.type == FS_FAT32 ? 1 : 0));
        DWORD vsn = 0;
        ASSERT_EQ(f_getlabel(fs, nullptr, &vsn), FR_OK);
        // Works only if make_volid gives the same number now as it did while formatting, so in
        // this build it must not depend on a running clock.
        EXPECT_EQ(vsn, make_volid());
    }
}

TEST_F(FatTest, MkfsAllocationUnitAndBadArguments) {
    ASSERT_EQ(format(8 * MiB, FM_FAT | FM_SFD, 4096), FR_OK);
    ASSERT_EQ(f_mount(fs), FR_OK);
    // Cluster size is kept in sectors: 4096 / 512 = 8. The volume then has at most 16384 / 8 =
    // 2048 clusters, fewer than the 4085 at which FAT16 begins.
    EXPECT_EQ(fs->csize, 8);
    EXPECT_EQ(fs->fs_type, FS_FAT12); // 4 KiB clusters leave too few for FAT16
    // Three ways to be refused for the arguments: 1000 is no whole number of sectors, 3 * 512 is
    // one but no power of two, and a work area of 100 bytes cannot hold a sector. A disk of 32
    // sectors has valid arguments but no room for a volume, hence the other error.
    EXPECT_EQ(format(8 * MiB, FM_ANY, 1000), FR_INVALID_PARAMETER);
    EXPECT_EQ(format(8 * MiB, FM_ANY, 3 * 512), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs(fs, FM_ANY, 0, work, 100), FR_INVALID_PARAMETER);
    EXPECT_EQ(format(32, FM_ANY | FM_SFD), FR_MKFS_ABORTED);
}

TEST_F(FatTest, MkfsWithPartitionTableAndInsidePartition) {
    // Without FM_SFD a disk gets a table with one partition.
    ASSERT_EQ(format(8 * MiB, FM_ANY), FR_OK);
    auto mbr = disk.sector(0);
    EXPECT_EQ(mbr[446 + 4], 0x04); // FAT16 below 32 MiB
    uint32_t start = mbr[446 + 8] | mbr[446 + 9] << 8;
    EXPECT_EQ(start, 63u);
    // Partition 0 searches the table and 1 names the first entry. With a single partition both
    // lead to the same volume.
    for (BYTE part : {0, 1}) {
        fs->part = part;
        ASSERT_EQ(f_mount(fs), FR_OK);
        EXPECT_EQ(fs->volbase, start);
    }
    fs->part = 2;
    EXPECT_EQ(f_mount(fs), FR_NO_FILESYSTEM);
    // With part 0 the first FAT partition counts, not the first entry.
    mbr[446 + 16 + 4] = mbr[446 + 4];
    // Copies the start sector and the sector count, 8 bytes in all, so the second entry now
    // describes the real volume.
    std::memcpy(&mbr[446 + 16 + 8], &mbr[446 + 8], 8);
    mbr[446 + 4] = 0x83;
    // The first entry gets a type that is not FAT and a start of sector 1, where no volume begins.
    // An explicit request for partition 1 must then fail, even though entry 2 would work.
    mbr[446 + 8] = 1;
    disk.write_sector(0, mbr.data());
    fs->part = 0;
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(fs->volbase, start);
    fs->part = 1;
    EXPECT_EQ(f_mount(fs), FR_NO_FILESYSTEM);
    fs->part = 2;
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(fs->volbase, start);

    // The board's layout: the table is kept as it is and the volume fills
    // partition 1.
    disk.data.clear();
    board_mbr(4 * MiB);
    // Keeps the table as it was before formatting, so the comparison below covers all 512 bytes
    // and not only the entry in use.
    auto before = disk.sector(0);
    attach(4 * MiB, 1);
    // Naming a partition when attaching makes f_mkfs format inside it, even without FM_SFD. One
    // sector of work space is enough.
    ASSERT_EQ(f_mkfs(fs, FM_ANY, 0, work, 512), FR_OK);
    EXPECT_EQ(disk.sector(0), before);
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(fs->volbase, 1u);
    auto bs = disk.sector(1);
    // The boot sector has to record how many sectors lie before the volume, here the one with the
    // table. The total of 8192 - 1 = 8191 fits the 16-bit field at byte 19.
    EXPECT_EQ(bs[28], 1); // hidden sectors
    uint32_t total = bs[19] | bs[20] << 8;
    EXPECT_EQ(total, 4 * MiB - 1);
}

TEST_F(FatTest, MountFailures) {
    attach(MiB);
    EXPECT_EQ(f_mount(fs), FR_NO_FILESYSTEM); // blank disk
    // The entry is valid but points at sector 1, which is still blank, so the search fails at the
    // missing boot sector and not at the table.
    board_mbr(MiB);
    EXPECT_EQ(f_mount(fs), FR_NO_FILESYSTEM); // a table but no volume in it

    ASSERT_EQ(format(MiB, FM_ANY | FM_SFD), FR_OK);
    // The faults are switched on one at a time and off again. The successful mount after them
    // shows that the volume was intact all along, so the two errors came from the device and not
    // from its contents.
    disk.fail_reads = true;
    disk.fail_reads_from = 0;
    EXPECT_EQ(f_mount(fs), FR_DISK_ERR);
    disk.fail_reads = false;
    disk.fail_init = true;
    EXPECT_EQ(f_mount(fs), FR_NOT_READY);
    disk.fail_init = false;
    ASSERT_EQ(f_mount(fs), FR_OK);

    // A damaged boot record is no volume.
    auto bs = disk.sector(0);
    // The field at bytes 11 and 12 holds 512 as 0x00 0x02, so clearing byte 12 makes it 0. The
    // signature at the end of the sector is still right, so the mount has to check more than that.
    bs[12] = 0; // bytes per sector: 0 instead of 512
    disk.write_sector(0, bs.data());
    EXPECT_EQ(f_mount(fs), FR_NO_FILESYSTEM);

    FIL f;
    // A failed mount also disables the volume that was mounted before, so later calls stop before
    // they reach the disk.
    EXPECT_EQ(f_open(fs, &f, "x", FA_READ), FR_NOT_ENABLED);
}

TEST_F(FatTest, RecordsOfAnUnmountedVolumeAreInvalid) {
    format_and_mount(MiB, FM_ANY | FM_SFD, FS_FAT12);
    write_file("a.txt", "abc");
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "a.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_mount(fs), FR_OK); // remounting makes old records stale
    char c;
    UINT br;
    EXPECT_EQ(f_read(&f, &c, 1, &br), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    // The same record can be used again: opening it binds it to the current mount. Closing it
    // takes that validity away, so a second close is refused.
    ASSERT_EQ(f_open(fs, &f, "a.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT); // closed once
}

// ---------------------------------------------------------------------------
// Reading, writing, seeking.

class FatTypes : public FatTest, public ::testing::WithParamInterface<int> {
protected:
    // Runs the base setup first and then formats the layout that the test parameter selects, so
    // each test of this suite starts on an empty, mounted FAT12, FAT16 or FAT32 volume.
    void SetUp() override {
        FatTest::SetUp();
        // FAT32 needs at least 65525 clusters. 40 MiB are 81920 sectors, which reach that number
        // only with clusters of one sector, so tests must not expect clusters to be larger than
        // 512 bytes.
        struct {
            uint32_t sectors;
            BYTE opt;
            BYTE type;
        } const types[] = {{2 * MiB, FM_ANY | FM_SFD, FS_FAT12},
                           {16 * MiB, FM_ANY | FM_SFD, FS_FAT16},
                           {40 * MiB, FM_FAT32 | FM_SFD, FS_FAT32}};
        auto t = types[GetParam()];
        format_and_mount(t.sectors, t.opt, t.type);
    }
};

TEST_P(FatTypes, WriteReadSizesAndChunks) {
    const UINT cl = fs->csize * 512u;
    // The sizes lie on and on both sides of sector and cluster borders, where a wrong comparison
    // loses or adds a byte. With one-sector clusters some of them coincide.
    const UINT sizes[] = {0, 1, 511, 512, 513, cl - 1, cl, cl + 1, 3 * cl + 7, 70000};
    const UINT chunks[] = {1, 100, 512, 4096, 100000};
    unsigned seed = 0;
    for (UINT size : sizes) {
        for (UINT chunk : chunks) {
            // Byte by byte, 70000 bytes would take 70000 writes and as many reads for one pass, so
            // only the small sizes go through that chunk.
            if (chunk == 1 && size > 2000) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "size " << size << " chunk " << chunk);
            // The file name is reused but each round has its own seed, so bytes left over from the
            // round before would show in the comparison.
            std::string data = pattern(size, ++seed);
            FIL f;
            ASSERT_EQ(f_open(fs, &f, "data.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
            for (UINT pos = 0; pos < size; pos += chunk) {
                // The last piece is what remains: size 513 in chunks of 512 is written as 512 and
                // 1. For size 0 the loop does not run and the file is just created.
                UINT n = std::min(chunk, size - pos), bw;
                ASSERT_EQ(f_write(&f, data.data() + pos, n, &bw), FR_OK);
                ASSERT_EQ(bw, n);
            }
            EXPECT_EQ(f_size(&f), size);
            ASSERT_EQ(f_close(&f), FR_OK);
            ASSERT_EQ(f_open(fs, &f, "data.bin", FA_READ), FR_OK);
            std::string back;
            std::vector<char> buf(chunk);
            UINT br;
            do {
                ASSERT_EQ(f_read(&f, buf.data(), chunk, &br), FR_OK);
                back.append(buf.data(), br);
            } while (br == chunk);
            EXPECT_TRUE(f_eof(&f));
            ASSERT_EQ(f_close(&f), FR_OK);
            EXPECT_EQ(back, data);
            FILINFO fno;
            ASSERT_EQ(f_stat(fs, "data.bin", &fno), FR_OK);
            EXPECT_EQ(fno.fsize, size);
        }
    }
}

TEST_P(FatTypes, SeekReadAndOverwrite) {
    const UINT cl = fs->csize * 512u;
    std::string data = pattern(5 * cl + 300, 7);
    write_file("s.bin", data);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "s.bin", FA_READ | FA_WRITE), FR_OK);
    // The jumps go forward and back, as a FAT chain can be followed forward only and a step back
    // has to start at the first cluster again. The last offsets test the end: 5 * cl + 299 leaves
    // one byte to read, 5 * cl + 300 none.
    const FSIZE_t offsets[] = {0, 1, 511, 512, cl - 1, cl, 3 * cl + 5, 2, 5 * cl + 299, 5 * cl + 300, 100};
    for (FSIZE_t ofs : offsets) {
        SCOPED_TRACE(ofs);
        ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
        EXPECT_EQ(f_tell(&f), ofs);
        char buf[600];
        UINT br;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        // substr cuts at the end of the string just as f_read stops at the end of the file, and a
        // start equal to the size gives an empty string instead of an error.
        EXPECT_EQ(std::string(buf, br), data.substr(ofs, sizeof buf));
    }
    // Overwrite in the middle, across a cluster boundary.
    std::string patch = pattern(1000, 99);
    // With 512-byte clusters the patch covers bytes 12 to 1011 and so crosses into the second
    // cluster; with larger ones it also begins 500 bytes before the border.
    ASSERT_EQ(f_lseek(&f, cl - 500), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, patch.data(), 1000, &bw), FR_OK);
    data.replace(cl - 500, 1000, patch);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file("s.bin"), data);
}

TEST_P(FatTypes, SeekPastEndExtendsWithZerosOnlyWhenWritable) {
    // Leave stale bytes in free clusters first.
    write_file("junk", std::string(20000, 'J'));
    // Removing a file frees its clusters but leaves the J bytes in them. Without this step a
    // missing zero fill could go unnoticed on a blank disk.
    ASSERT_EQ(f_unlink(fs, "junk"), FR_OK);
    fs->last_clst = 1; // the next file reuses junk's clusters
    write_file("e.bin", "head");
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "e.bin", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 10000), FR_OK);
    EXPECT_EQ(f_tell(&f), 4u); // clipped to the end
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(f_open(fs, &f, "e.bin", FA_READ | FA_WRITE), FR_OK);
    // On a writable file the seek itself makes the file longer. The gap from 4 to 9999 is 9996
    // bytes, and they have to be cleared, as the clusters still hold the old J bytes.
    ASSERT_EQ(f_lseek(&f, 10000), FR_OK);
    EXPECT_EQ(f_tell(&f), 10000u);
    EXPECT_EQ(f_size(&f), 10000u);
    UINT bw;
    ASSERT_EQ(f_write(&f, "tail", 4, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file("e.bin"), "head" + std::string(9996, '\0') + "tail");
}

TEST_P(FatTypes, TruncateAndAppend) {
    const UINT cl = fs->csize * 512u;
    DWORD free0;
    ASSERT_EQ(f_getfree(fs, &free0), FR_OK);
    std::string data = pattern(4 * cl, 3);
    write_file("t.bin", data);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "t.bin", FA_READ | FA_WRITE), FR_OK);
    // Truncation cuts at the current position. cl + 10 bytes need two clusters, so two of the four
    // return to the free count.
    ASSERT_EQ(f_lseek(&f, cl + 10), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), cl + 10);
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, free0 - 2);
    EXPECT_EQ(read_file("t.bin"), data.substr(0, cl + 10));

    // The append starts at cl + 10 and its 4 bytes still fit the second cluster, so it joins the
    // old data without a new one.
    write_file("t.bin", "more", FA_WRITE | FA_OPEN_APPEND);
    EXPECT_EQ(read_file("t.bin"), data.substr(0, cl + 10) + "more");

    ASSERT_EQ(f_open(fs, &f, "t.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK); // at 0: the whole chain goes
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, free0);
    EXPECT_EQ(read_file("t.bin"), "");

    // CREATE_ALWAYS truncates an existing file and frees its clusters.
    write_file("t.bin", data);
    write_file("t.bin", "x");
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    // Only the one cluster of the new single-byte file may be missing. A larger gap would mean
    // that the replaced chain was left allocated.
    EXPECT_EQ(nfree, free0 - 1);
}

TEST_P(FatTypes, FreeCountSurvivesRemount) {
    write_file("a", pattern(30000, 1));
    write_file("b", pattern(3000, 2));
    // Deleting between the writes leaves a hole in the FAT, so the count is not simply what lies
    // behind the last cluster used.
    ASSERT_EQ(f_unlink(fs, "a"), FR_OK);
    DWORD counted;
    ASSERT_EQ(f_getfree(fs, &counted), FR_OK);
    ASSERT_EQ(f_mount(fs), FR_OK);
    DWORD after;
    ASSERT_EQ(f_getfree(fs, &after), FR_OK);
    EXPECT_EQ(after, counted);
    // This value means the count is unknown. The scan gives a second result to check the running
    // count against, and the two have to agree.
    fs->free_clst = 0xFFFFFFFF; // force a scan of the FAT
    ASSERT_EQ(f_getfree(fs, &after), FR_OK);
    EXPECT_EQ(after, counted);
    if (fs->fs_type != FS_FAT32) {
        return;
    }
    // FAT32 takes the count from its FSInfo record when it is in range.
    auto put_count = [&](uint32_t v) {
        // The free count sits at byte 488 of the FSInfo sector. The sector is changed behind the
        // library's back, so each use is followed by a mount before the count is asked for.
        auto fsi = disk.sector(fs->fsi_sect);
        std::memcpy(&fsi[488], &v, 4);
        disk.write_sector(fs->fsi_sect, fsi.data());
    };
    // A number that is wrong on purpose: getting it back shows that it came from the record, as a
    // scan would have given the real count.
    put_count(1234);
    ASSERT_EQ(f_mount(fs), FR_OK);
    ASSERT_EQ(f_getfree(fs, &after), FR_OK);
    EXPECT_EQ(after, 1234u);
    put_count(fs->n_fatent); // more clusters than the volume has
    ASSERT_EQ(f_mount(fs), FR_OK);
    ASSERT_EQ(f_getfree(fs, &after), FR_OK);
    EXPECT_EQ(after, counted);
}

TEST_P(FatTypes, FullVolumeGivesShortWrite) {
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    const UINT cl = fs->csize * 512u;
    // Asks for 5000 bytes more than the free clusters hold, so the write has to stop part of the
    // way.
    std::string data = pattern(nfree * cl + 5000, 5);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    // Running out of space is reported through the count and not as an error: the call returns
    // FR_OK with the bytes that fit, and a further write returns FR_OK with 0.
    EXPECT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw), FR_OK);
    EXPECT_EQ(bw, nfree * cl);
    EXPECT_EQ(f_write(&f, "z", 1, &bw), FR_OK);
    EXPECT_EQ(bw, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    DWORD left;
    ASSERT_EQ(f_getfree(fs, &left), FR_OK);
    EXPECT_EQ(left, 0u);
    // A folder needs a cluster for its own entries, so it cannot be made on a full volume.
    EXPECT_EQ(f_mkdir(fs, "d"), FR_DENIED);
    EXPECT_EQ(read_file("big"), data.substr(0, nfree * cl));
    if (have_tool("fsck.fat")) {
        dump_checked("full.img"); // every FAT entry in use, across all FAT sectors
    }
    ASSERT_EQ(f_unlink(fs, "big"), FR_OK);
    ASSERT_EQ(f_getfree(fs, &left), FR_OK);
    // Removing the file must give back exactly what was free before, which shows that the short
    // write left no cluster allocated outside the chain.
    EXPECT_EQ(left, nfree);
}

TEST_F(FatTest, SmallestVolumeFills) {
    format_and_mount(256, FM_ANY | FM_SFD, FS_FAT12);
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    std::string data = pattern(nfree * fs->csize * 512u, 6);
    write_file("all", data);
    EXPECT_EQ(read_file("all"), data);
    FIL f;
    // Creating a file still works on the full volume: its entry goes into the fixed root area and
    // an empty file has no cluster. Only the write finds no room.
    ASSERT_EQ(f_open(fs, &f, "more", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT bw;
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_OK);
    EXPECT_EQ(bw, 0u);
    EXPECT_EQ(f_close(&f), FR_OK);
}

// Turns the parameter into the last part of the test name. Both suites share the list, so its
// order has to match the layout tables that the same number selects; the fourth name is for the
// suite with four layouts.
std::string type_name(const ::testing::TestParamInfo<int> &info) {
    static const char *const n[] = {"FAT12", "FAT16", "FAT32", "Partitioned"};
    return n[info.param];
}

INSTANTIATE_TEST_SUITE_P(Fat, FatTypes, ::testing::Values(0, 1, 2), type_name);

TEST_F(FatTest, FastSeekMap) {
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    const UINT cl = fs->csize * 512u;
    // Two files written in turn: each is in many fragments.
    std::string a, b;
    FIL fa, fb;
    ASSERT_EQ(f_open(fs, &fa, "a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(fs, &fb, "b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    for (int i = 0; i < 6; i++) {
        // File a grows by 1, 2, 1, 2, 1 and 2 clusters, 9 in all, and file b by one each time. The
        // cluster of b in between keeps the pieces of a from touching, which gives a six
        // fragments.
        std::string pa = pattern(cl * (i % 2 + 1), 10 + i), pb = pattern(cl, 20 + i);
        UINT bw;
        ASSERT_EQ(f_write(&fa, pa.data(), static_cast<UINT>(pa.size()), &bw), FR_OK);
        ASSERT_EQ(f_write(&fb, pb.data(), static_cast<UINT>(pb.size()), &bw), FR_OK);
        a += pa;
        b += pb;
    }
    ASSERT_EQ(f_close(&fa), FR_OK);
    ASSERT_EQ(f_close(&fb), FR_OK);

    FIL f;
    ASSERT_EQ(f_open(fs, &f, "a", FA_READ), FR_OK);
    // The first element tells the library how many elements the table has, itself included. Two
    // are too few, so the call fails but puts the needed length there, which a caller can use to
    // allocate and try again.
    DWORD small[2] = {2, 0};
    f.cltbl = small;
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    DWORD need = small[0];
    // One element for the length, one for the closing zero, and two per fragment for its cluster
    // count and first cluster: 2 + 2 * 6 = 14.
    EXPECT_EQ(need, 2u + 2u * 6u); // six fragments
    std::vector<DWORD> tbl(need);
    tbl[0] = need;
    // The record keeps a pointer to the table and uses it for later seeks, so the table has to
    // exist until the file is closed.
    f.cltbl = tbl.data();
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    // The offsets jump between fragments in both directions. The last cluster of the file is
    // number 8, so 8 * cl + 100 also tests a seek into the final fragment.
    const FSIZE_t offsets[] = {0, 5 * cl + 3, cl, 2 * cl - 1, 8 * cl + 100, 17};
    for (FSIZE_t ofs : offsets) {
        SCOPED_TRACE(ofs);
        ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
        char buf[1500];
        UINT br;
        ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
        EXPECT_EQ(std::string(buf, br), a.substr(ofs, sizeof buf));
    }
    ASSERT_EQ(f_close(&f), FR_OK);

    // With a map the file cannot be written.
    ASSERT_EQ(f_open(fs, &f, "b", FA_READ | FA_WRITE), FR_OK);
    std::vector<DWORD> tb(64);
    tb[0] = 64;
    f.cltbl = tb.data();
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    UINT bw;
    // The map describes the chain as it was when built, so writing is refused outright, even for
    // one byte inside the existing data. The read below shows that nothing changed.
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file("b"), b);
}

// ---------------------------------------------------------------------------
// Opening.

TEST_F(FatTest, OpenModesAndErrors) {
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    ASSERT_EQ(f_mkdir(fs, "dir"), FR_OK);
    write_file("ro.txt", "read only");
    FIL f;
    // The rows run in order on one volume, so a file created by one row exists for those after it.
    // A folder opened for reading counts as no file, while opening it for writing is denied.
    struct Case {
        const char *path;
        BYTE mode;
        FRESULT res;
    } cases[] = {
        {"missing", FA_READ, FR_NO_FILE},
        {"nodir/x", FA_READ, FR_NO_PATH},
        {"nodir/x", FA_WRITE | FA_CREATE_ALWAYS, FR_NO_PATH},
        {"ro.txt/x", FA_READ, FR_NO_PATH},
        {"ro.txt", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
        {"dir", FA_READ, FR_NO_FILE},
        {"dir", FA_WRITE, FR_DENIED},
        {"dir", FA_WRITE | FA_CREATE_ALWAYS, FR_DENIED},
        {"dir", FA_WRITE | FA_CREATE_NEW, FR_EXIST},
        {"/", FA_READ, FR_INVALID_NAME},
        {"", FA_READ, FR_INVALID_NAME},
        {"a?b", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
        {"a\x01", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
        {"bad\xC3", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
        {"...", FA_WRITE | FA_CREATE_ALWAYS, FR_INVALID_NAME},
        {"new.txt", FA_WRITE | FA_CREATE_NEW, FR_OK},
        {"new2.txt", FA_READ | FA_OPEN_ALWAYS, FR_OK},
        {"ro.txt", FA_READ, FR_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FRESULT res = f_open(fs, &f, c.path, c.mode);
        EXPECT_EQ(res, c.res);
        if (res == FR_OK) {
            // The record is shared by all rows, so a successful open has to be closed before the
            // next row uses it again.
            EXPECT_EQ(f_close(&f), FR_OK);
        }
    }
    FILINFO fno;
    EXPECT_EQ(f_stat(fs, "new2.txt", &fno), FR_OK);

    // A read-only file: the entry's attribute is set directly.
    bool marked = false;
    // On FAT12 the root folder is a fixed area between dirbase and database. Each 512-byte sector
    // holds 16 entries of 32 bytes.
    for (uint32_t s = fs->dirbase; s < fs->database && !marked; s++) {
        auto sec = disk.sector(s);
        for (int e = 0; e < 16; e++) {
            // A short name is stored without its dot, filled with spaces to 8 characters and
            // followed by 3 for the extension. The attribute byte comes right after it, at 11.
            if (std::memcmp(&sec[e * 32], "RO      TXT", 11) == 0) {
                sec[e * 32 + 11] |= AM_RDO;
                disk.write_sector(s, sec.data());
                marked = true;
            }
        }
    }
    ASSERT_TRUE(marked);
    // Mounting again makes the library read the changed sector instead of a copy it may still hold
    // in its window.
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(f_open(fs, &f, "ro.txt", FA_WRITE), FR_DENIED);
    EXPECT_EQ(f_open(fs, &f, "ro.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_unlink(fs, "ro.txt"), FR_DENIED);
    EXPECT_EQ(read_file("ro.txt"), "read only");
    ASSERT_EQ(f_stat(fs, "ro.txt", &fno), FR_OK);
    EXPECT_EQ(fno.fattrib, AM_RDO | AM_ARC);
}

TEST_F(FatTest, WriteProtectionRefusesOnlyChanges) {
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    write_file("a.txt", "abc");
    ASSERT_EQ(f_mkdir(fs, "d"), FR_OK);
    FIL open_before;
    ASSERT_EQ(f_open(fs, &open_before, "a.txt", FA_WRITE), FR_OK);
    // The protection is switched on while a file is open for writing, so the refused write through
    // that record shows that it is checked at the write and not only at the open.
    mount.blockdev.flags |= BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED;
    FIL f;
    FILINFO fno = {};
    UINT bw;
    EXPECT_EQ(f_open(fs, &f, "a.txt", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(fs, &f, "b.txt", FA_WRITE | FA_CREATE_NEW), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_write(&open_before, "x", 1, &bw), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(fs, "e"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(fs, "a.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename(fs, "a.txt", "c.txt"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(fs, "X"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_utime(fs, "a.txt", &fno), FR_WRITE_PROTECTED);
    // Formatting must be refused before it changes a sector: the mount and the reads that follow
    // still find the old volume.
    EXPECT_EQ(f_mkfs(fs, FM_ANY, 0, work, sizeof work), FR_WRITE_PROTECTED);
    // Reading goes on.
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(read_file("a.txt"), "abc");
    EXPECT_EQ(f_stat(fs, "d", &fno), FR_OK);
    EXPECT_EQ(names("/"), (std::set<std::string>{"a.txt", "d"}));
    DWORD nfree;
    EXPECT_EQ(f_getfree(fs, &nfree), FR_OK);
    // The protection flags stay set and this one overrides them, so the write succeeds without
    // removing them.
    mount.blockdev.flags |= BLOCKDEV_IGNORE_WRITE_PROTECTION;
    write_file("b.txt", "ok");
}

TEST_F(FatTest, ReadOnlyDeviceRefusesWrites) {
    format_and_mount(MiB, FM_ANY | FM_SFD, FS_FAT12);
    write_file("kept.txt", "kept");
    // Connects the same disk again as a device that takes no writes. The contents stay, so the
    // file written before can still be read.
    ramdisk_attach(&mount, &disk, 0, false);
    ASSERT_EQ(f_mount(fs), FR_OK);
    FIL f;
    EXPECT_EQ(f_open(fs, &f, "x", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(fs, "d"), FR_WRITE_PROTECTED);
    // The refused changes leave nothing behind, and reading goes on.
    EXPECT_EQ(names("/"), (std::set<std::string>{"kept.txt"}));
    EXPECT_EQ(read_file("kept.txt"), "kept");
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    // Two entries are reserved and one cluster belongs to kept.txt. A lower count would mean that
    // a refused f_mkdir or f_open had taken a cluster.
    EXPECT_EQ(nfree, fs->n_fatent - 3);
}

TEST_F(FatTest, TimestampsAndUtime) {
    format_and_mount(MiB, FM_ANY | FM_SFD, FS_FAT12);
    write_file("t", "x");
    ASSERT_EQ(f_mkdir(fs, "d"), FR_OK);
    FILINFO fno;
    for (const char *p : {"t", "d"}) {
        ASSERT_EQ(f_stat(fs, p, &fno), FR_OK);
        // get_fattime packs the date into the upper 16 bits and the time into the lower. The
        // comparison holds only if it returns the same value here as when the entries were made.
        EXPECT_EQ(fno.fdate, get_fattime() >> 16);
        EXPECT_EQ(fno.ftime, get_fattime() & 0xFFFF);
    }
    // The record still holds the last entry of the loop, the folder d.
    EXPECT_EQ(fno.fattrib, AM_DIR);
    ASSERT_EQ(f_stat(fs, "t", &fno), FR_OK);
    EXPECT_EQ(fno.fattrib, AM_ARC);
    // Packs 2020-02-29 as years since 1980, month and day: 40 << 9 | 2 << 5 | 29 = 20573. The time
    // counts seconds in steps of two, so 15 stands for 30 and the value means 13:14:30.
    fno.fdate = (2020 - 1980) << 9 | 2 << 5 | 29;
    fno.ftime = 13 << 11 | 14 << 5 | 15;
    ASSERT_EQ(f_utime(fs, "t", &fno), FR_OK);
    FILINFO back;
    ASSERT_EQ(f_stat(fs, "T", &back), FR_OK);
    EXPECT_EQ(back.fdate, fno.fdate);
    EXPECT_EQ(back.ftime, fno.ftime);
    EXPECT_EQ(f_utime(fs, "nope", &fno), FR_NO_FILE);
}

// ---------------------------------------------------------------------------
// Names.

TEST_F(FatTest, LongAndShortNames) {
    format_and_mount(4 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    // Pairs a name with the short name the library has to make from it. Letters become capitals,
    // spaces are dropped and characters that do not fit become underscores; the base is cut to six
    // characters plus ~1 and the extension to three, so "a very long file name.text" gives
    // AVERYL~1.TEX.
    struct Case {
        const char *name;
        const char *altname;
    } cases[] = {
        {"UPPER.TXT", "UPPER.TXT"},
        {"lower.txt", "LOWER.TXT"},
        {"README.md", "README.MD"},
        {"code", "CODE"},
        {"Mixed.Txt", "MIXED.TXT"},
        {"a very long file name.text", "AVERYL~1.TEX"},
        {"Résumé.doc", "R_SUM_~1.DOC"},
        {"日本語のファイル名.txt", "______~1.TXT"},
        {"emoji 😀.bin", "EMOJI_~1.BIN"},
        {".hidden", "HIDDEN~1"},
        {"a+b=c.txt", "A_B_C~1.TXT"},
        {"two.dots.tar.gz", "TWODOT~1.GZ"},
        {"x.abcd", "X~1.ABC"},
    };
    for (const Case &c : cases) {
        // Each file contains its own name, so a lookup that ends at the wrong entry shows up in
        // the contents.
        write_file(c.name, c.name);
    }
    std::vector<FILINFO> all = list("/");
    ASSERT_EQ(all.size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool found = false;
        for (const FILINFO &f : all) {
            if (std::string(f.fname) == c.name) {
                found = true;
                EXPECT_STREQ(f.altname, c.altname);
            }
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(read_file(c.name), c.name);
        FILINFO fno;
        ASSERT_EQ(f_stat(fs, c.altname, &fno), FR_OK); // by the short name too
        EXPECT_STREQ(fno.fname, c.name);
    }
    // Names already in 8.3 form take one entry; all-lower parts use the
    // case flags instead of a long name.
    auto root = disk.sector(fs->dirbase);
    // The first four files need one entry each, so their entries are at 0, 32, 64 and 96 in the
    // order they were written. Adding a row near the top of the table would move them.
    EXPECT_EQ(std::memcmp(&root[0], "UPPER   TXT", 11), 0);
    EXPECT_EQ(root[12], 0);
    EXPECT_EQ(std::memcmp(&root[32], "LOWER   TXT", 11), 0);
    // Byte 12 holds two flags: 0x08 for a lower-case base and 0x10 for a lower-case extension.
    // lower.txt has both, README.md only the second and code only the first. A part of mixed case
    // cannot be expressed this way and needs a long name.
    EXPECT_EQ(root[32 + 12], 0x18);
    EXPECT_EQ(std::memcmp(&root[64], "README  MD ", 11), 0);
    EXPECT_EQ(root[64 + 12], 0x10);
    EXPECT_EQ(root[96 + 12], 0x08); // "code"
    EXPECT_EQ(root[128 + 11], 0x0F); // "Mixed.Txt" has a long-name entry
}

TEST_F(FatTest, NamesMatchWithoutCase) {
    format_and_mount(MiB, FM_ANY | FM_SFD, FS_FAT12);
    write_file("Résumé.doc", "cv");
    write_file("αβγ.txt", "greek");
    write_file("Привет.txt", "hi");
    write_file("lower.txt", "low");
    struct Case {
        const char *spelling;
        const char *content;
    } cases[] = {
        {"RÉSUMÉ.DOC", "cv"}, {"résumé.DOC", "cv"}, {"ΑΒΓ.TXT", "greek"},
        {"пРИВЕТ.TXT", "hi"}, {"LOWER.TXT", "low"}, {"LoWeR.tXt", "low"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spelling);
        EXPECT_EQ(read_file(c.spelling), c.content);
    }
    FIL f;
    // Only the case is ignored. Accents count, so E and É are different letters and the plain
    // spelling finds nothing.
    EXPECT_EQ(f_open(fs, &f, "RESUME.DOC", FA_READ), FR_NO_FILE);
    // Creating under another case opens the same file.
    write_file("LOWER.TXT", "LOW", FA_WRITE | FA_OPEN_ALWAYS);
    EXPECT_EQ(names("/").count("lower.txt"), 1u);
    // FA_OPEN_ALWAYS does not truncate. The new text is as long as the old one, so it replaces all
    // of it.
    EXPECT_EQ(read_file("lower.txt"), "LOW");
}

TEST_F(FatTest, NameLengthLimitsAndNumbering) {
    format_and_mount(MiB, FM_ANY | FM_SFD, FS_FAT12);
    // A long name may have 255 UTF-16 units: 251 letters and the 4 characters of the extension
    // reach that exactly, and one more in front is refused.
    std::string n255(251, 'n');
    n255 += ".txt";
    ASSERT_EQ(n255.size(), 255u);
    write_file(n255.c_str(), "max");
    EXPECT_EQ(read_file(n255.c_str()), "max");
    EXPECT_EQ(names("/").count(n255), 1u);
    std::string n256 = "x" + n255;
    FIL f;
    EXPECT_EQ(f_open(fs, &f, n256.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    // 255 units where each character needs two of them (4-byte UTF-8).
    std::string wide;
    // Each of these characters takes two units and four bytes, so the name has 127 * 2 = 254 units
    // but 508 bytes. One more character would need 256 units. The limit therefore cannot be
    // checked on the UTF-8 length.
    for (int i = 0; i < 127; i++) {
        wide += "😀";
    }
    write_file(wide.c_str(), "w");
    EXPECT_EQ(names("/").count(wide), 1u);
    EXPECT_EQ(f_open(fs, &f, (wide + "😀").c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);

    std::set<std::string> alts;
    for (int i = 0; i < 12; i++) {
        std::string name = "longfilename" + std::to_string(i) + ".txt";
        write_file(name.c_str(), name);
    }
    for (const FILINFO &fno : list("/")) {
        if (std::string(fno.fname).rfind("longfilename", 0) == 0) {
            alts.insert(fno.altname);
        }
    }
    std::set<std::string> expect;
    // The number at the end takes its room from the base. With one digit six letters remain, as in
    // LONGFI~9; with two digits five, as in LONGF~10, so that the base stays at 8 characters.
    for (int i = 1; i <= 9; i++) {
        expect.insert("LONGFI~" + std::to_string(i) + ".TXT");
    }
    for (int i = 10; i <= 12; i++) {
        expect.insert("LONGF~" + std::to_string(i) + ".TXT");
    }
    EXPECT_EQ(alts, expect);
}

TEST_F(FatTest, ShortNameCaseFlagsAreRead) {
    format_and_mount(MiB, FM_ANY | FM_SFD, FS_FAT12);
    write_file("FILE.TXT", "1");
    write_file("BASE.EXT", "2");
    auto root = disk.sector(fs->dirbase);
    // Sets the flags by hand, as another system might have written them, one file with each. The
    // listing then has to show one part in small letters while the short name itself stays in
    // capitals.
    root[12] = 0x08;      // lower-case base
    root[32 + 12] = 0x10; // lower-case extension
    disk.write_sector(fs->dirbase, root.data());
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(names("/"), (std::set<std::string>{"file.TXT", "BASE.ext"}));
    FILINFO fno;
    ASSERT_EQ(f_stat(fs, "file.txt", &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "file.TXT");
    EXPECT_STREQ(fno.altname, "FILE.TXT");
}

TEST_F(FatTest, DamagedLongNameFallsBackToShortName) {
    format_and_mount(MiB, FM_ANY | FM_SFD, FS_FAT12);
    // The name has 15 characters and a long-name entry holds 13, so two such entries come before
    // the short one. The first entry of the root is therefore a long-name entry, which the check
    // below makes sure of.
    write_file("A Long Name.txt", "x");
    auto root = disk.sector(fs->dirbase);
    ASSERT_EQ(root[11], 0x0F);
    // Byte 13 ties a long-name entry to the short name behind it. When the values differ, the long
    // part is ignored and the file remains reachable by its short name only.
    root[13] ^= 1; // checksum no longer matches the short name
    disk.write_sector(fs->dirbase, root.data());
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(names("/"), (std::set<std::string>{"ALONGN~1.TXT"}));
    FIL f;
    EXPECT_EQ(f_open(fs, &f, "A Long Name.txt", FA_READ), FR_NO_FILE);
    EXPECT_EQ(read_file("alongn~1.txt"), "x");
}

// ---------------------------------------------------------------------------
// Folders.

TEST_P(FatTypes, PathsAndCurrentFolder) {
    ASSERT_EQ(f_mkdir(fs, "a"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "a/Long Sub Folder"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "/a/Long Sub Folder/c"), FR_OK);
    write_file("a/Long Sub Folder/c/f.txt", "deep");
    // All of these lead to the same file: with or without a leading slash, in another case, with
    // backslashes, repeated slashes, dots, steps above the root that stay at the root, and a
    // generated short name.
    const char *spellings[] = {
        "a/Long Sub Folder/c/f.txt", "/a/long sub folder/C/F.TXT", "\\a\\Long Sub Folder\\c\\f.txt",
        "a//Long Sub Folder///c/f.txt", "a/./Long Sub Folder/../Long Sub Folder/c/./f.txt",
        "../../a/Long Sub Folder/c/f.txt", "/../a/LONGSU~1/c/f.txt",
    };
    for (const char *p : spellings) {
        SCOPED_TRACE(p);
        EXPECT_EQ(read_file(p), "deep");
    }
    char cwd[96];
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    ASSERT_EQ(f_chdir(fs, "a/long sub folder/"), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    // The path comes back as the names are stored on the disk, not as they were typed for f_chdir.
    EXPECT_STREQ(cwd, "/a/Long Sub Folder");
    EXPECT_EQ(read_file("c/f.txt"), "deep");
    EXPECT_EQ(read_file("./c/../c/f.txt"), "deep");
    EXPECT_EQ(names("."), (std::set<std::string>{"c"}));
    EXPECT_EQ(names(".."), (std::set<std::string>{"Long Sub Folder"}));
    ASSERT_EQ(f_chdir(fs, "c"), FR_OK);
    char small[10];
    // The path "/a/Long Sub Folder/c" has 20 characters and needs 21 bytes with its end mark, so a
    // buffer of 10 is refused instead of getting a cut path.
    EXPECT_EQ(f_getcwd(fs, small, sizeof small), FR_NOT_ENOUGH_CORE);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/a/Long Sub Folder/c");
    ASSERT_EQ(f_chdir(fs, "../.."), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/a");
    ASSERT_EQ(f_chdir(fs, ".."), FR_OK);
    ASSERT_EQ(f_chdir(fs, ".."), FR_OK); // stays at the root
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    EXPECT_EQ(f_chdir(fs, "a/Long Sub Folder/c/f.txt"), FR_NO_PATH);
    EXPECT_EQ(f_chdir(fs, "nothing"), FR_NO_PATH);
    DIR d;
    EXPECT_EQ(f_opendir(fs, &d, "a/Long Sub Folder/c/f.txt"), FR_NO_PATH);
    EXPECT_EQ(f_opendir(fs, &d, "zz"), FR_NO_PATH);
    FILINFO fno;
    // The root has no entry of its own that could be reported, so asking for it is an error in the
    // name and not a missing file.
    EXPECT_EQ(f_stat(fs, "/", &fno), FR_INVALID_NAME);
    EXPECT_EQ(f_stat(fs, "a/zz/q", &fno), FR_NO_PATH);
}

TEST_F(FatTest, MkdirLayoutAndReaddirSkipsSpecialEntries) {
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    ASSERT_EQ(f_setlabel(fs, "VOL"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "top"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "top/sub"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "top"), FR_EXIST);
    EXPECT_EQ(f_mkdir(fs, "TOP/SUB"), FR_EXIST);
    EXPECT_EQ(f_mkdir(fs, "/"), FR_EXIST);
    EXPECT_EQ(f_mkdir(fs, "no/such"), FR_NO_PATH);
    // Leaves a deleted entry next to the label entry. The listings below must show neither of
    // them, nor the dot entries inside the folders.
    write_file("gone", "x");
    ASSERT_EQ(f_unlink(fs, "gone"), FR_OK);
    EXPECT_EQ(names("/"), (std::set<std::string>{"top"}));
    EXPECT_EQ(names("top"), (std::set<std::string>{"sub"}));
    EXPECT_TRUE(names("top/sub").empty());

    FILINFO fno;
    ASSERT_EQ(f_stat(fs, "top", &fno), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(fs, &d, "top/sub"), FR_OK);
    DWORD sub = d.obj.sclust;
    ASSERT_EQ(f_opendir(fs, &d, "top"), FR_OK);
    DWORD top = d.obj.sclust;
    // Cluster numbers begin at 2, so the first sector of cluster n is database + (n - 2) * csize.
    auto s = disk.sector(fs->database + (sub - 2) * fs->csize);
    EXPECT_EQ(std::memcmp(&s[0], ".          ", 11), 0);
    EXPECT_EQ(s[11], AM_DIR);
    // The first cluster of an entry is at byte 26. The entry "." points at the folder itself and
    // ".." at its parent; on FAT12 the low 16 bits are the whole number.
    EXPECT_EQ(s[26] | s[27] << 8, int(sub));
    EXPECT_EQ(std::memcmp(&s[32], "..         ", 11), 0);
    EXPECT_EQ(s[32 + 26] | s[32 + 27] << 8, int(top));
    EXPECT_EQ(s[64], 0); // the rest is zeroed
    auto t = disk.sector(fs->database + (top - 2) * fs->csize);
    // The root is written as cluster 0 in "..", since on this volume it has no cluster number.
    EXPECT_EQ(t[32 + 26] | t[32 + 27] << 8, 0); // the parent is the root

    // f_readdir(dp, null) rewinds.
    ASSERT_EQ(f_opendir(fs, &d, "top"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "sub");
    ASSERT_EQ(f_readdir(&d, &fno), FR_OK);
    EXPECT_EQ(fno.fname[0], 0);
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "sub");
}

TEST_F(FatTest, FoldersGrowBeyondOneCluster) {
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    ASSERT_EQ(f_mkdir(fs, "many"), FR_OK);
    std::set<std::string> expect;
    // The names have 25 to 27 characters, which takes two or three long-name entries and a short
    // one: 500 entries for all the files. With the two dot entries that makes 502 * 32 = 16064
    // bytes, so the chain has to grow while files are being added.
    for (int i = 0; i < 150; i++) {
        std::string name = "many/a file with a long name " + std::to_string(i);
        write_file(name.c_str(), std::to_string(i));
        expect.insert(name.substr(5));
    }
    EXPECT_EQ(names("many"), expect);
    EXPECT_EQ(read_file("many/a file with a long name 149"), "149");
    // The fixed root folder of FAT12/16 fills up.
    FRESULT res = FR_OK;
    int made = 0;
    // The counter also counts the failed attempt, as it is raised once more before the loop ends.
    // In a root of 512 entries "many" takes one, r0 to r510 take 511, and r511 fails, which leaves
    // made at 512. Names this short need a single entry each.
    for (; made < 1000 && res == FR_OK; made++) {
        FIL f;
        res = f_open(fs, &f, ("r" + std::to_string(made)).c_str(), FA_WRITE | FA_CREATE_NEW);
        if (res == FR_OK) {
            f_close(&f);
        }
    }
    EXPECT_EQ(res, FR_DENIED);
    EXPECT_EQ(made, int(fs->n_rootdir)); // "many" and made - 1 files fill it
}

TEST_F(FatTest, UnlinkRules) {
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    ASSERT_EQ(f_mkdir(fs, "full"), FR_OK);
    write_file("full/a long file name", "x");
    ASSERT_EQ(f_mkdir(fs, "empty"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "cur"), FR_OK);
    // A folder can be removed only when it is empty, as its files' clusters would otherwise stay
    // allocated with no entry leading to them.
    EXPECT_EQ(f_unlink(fs, "full"), FR_DENIED);
    EXPECT_EQ(f_unlink(fs, "missing"), FR_NO_FILE);
    EXPECT_EQ(f_unlink(fs, "nope/missing"), FR_NO_PATH);
    EXPECT_EQ(f_unlink(fs, "/"), FR_INVALID_NAME);
    ASSERT_EQ(f_chdir(fs, "cur"), FR_OK);
    // The current folder is protected under its full path too, so later relative paths cannot
    // start in a freed cluster. After leaving it the same call works.
    EXPECT_EQ(f_unlink(fs, "/cur"), FR_DENIED);
    EXPECT_EQ(f_unlink(fs, "."), FR_INVALID_NAME);
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "cur"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "empty"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "full/A LONG FILE NAME"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "full"), FR_OK);
    EXPECT_TRUE(names("/").empty());
    // Every entry, long-name ones included, is marked deleted.
    auto root = disk.sector(fs->dirbase);
    // A first byte of 0 marks the end of the entries ever used, and 0xE5 a deleted one. The loop
    // covers the 16 entries of the first sector.
    for (int e = 0; e < 16 && root[e * 32]; e++) {
        EXPECT_EQ(root[e * 32], 0xE5) << e;
    }
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, fs->n_fatent - 2);
}

TEST_P(FatTypes, RenameRules) {
    ASSERT_EQ(f_mkdir(fs, "src"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "dst"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "src/moving folder"), FR_OK);
    write_file("src/moving folder/inner.txt", "inner");
    write_file("src/file.txt", "file");
    write_file("other.txt", "other");

    // Renaming does not replace: an existing target is refused, whether it is a file or a folder.
    EXPECT_EQ(f_rename(fs, "src/file.txt", "other.txt"), FR_EXIST);
    EXPECT_EQ(f_rename(fs, "src/file.txt", "dst"), FR_EXIST);
    EXPECT_EQ(f_rename(fs, "missing", "x"), FR_NO_FILE);
    EXPECT_EQ(f_rename(fs, "other.txt", "nodir/x"), FR_NO_PATH);
    // Moving a folder into itself would cut it off from the root, so a target anywhere below the
    // source is refused.
    EXPECT_EQ(f_rename(fs, "src", "src/moving folder/into"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename(fs, "src", "src/inside"), FR_INVALID_NAME);

    ASSERT_EQ(f_rename(fs, "src/file.txt", "dst/Renamed File.txt"), FR_OK);
    EXPECT_EQ(read_file("dst/renamed file.txt"), "file");
    FILINFO fno;
    EXPECT_EQ(f_stat(fs, "src/file.txt", &fno), FR_NO_FILE);
    // Only the case changes.
    ASSERT_EQ(f_rename(fs, "other.txt", "OTHER.txt"), FR_OK);
    EXPECT_EQ(names("/").count("OTHER.txt"), 1u);
    // The lookup ignores case and therefore finds the file itself under the new name. That must
    // count neither as an existing target nor as nothing to do.
    EXPECT_EQ(names("/").count("other.txt"), 0u);
    EXPECT_EQ(read_file("other.txt"), "other");

    // A moved folder's ".." follows it.
    ASSERT_EQ(f_rename(fs, "src/moving folder", "dst/moved"), FR_OK);
    ASSERT_EQ(f_chdir(fs, "dst/moved"), FR_OK);
    EXPECT_EQ(read_file("inner.txt"), "inner");
    // This path goes through the ".." entry stored inside the moved folder. If it still named the
    // old parent, the listing would show the contents of src.
    EXPECT_EQ(names(".."), (std::set<std::string>{"Renamed File.txt", "moved"}));
    char cwd[96];
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/dst/moved");
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    EXPECT_TRUE(names("src").empty());
    ASSERT_EQ(f_rename(fs, "dst/moved", "top"), FR_OK);
    // Moved into the root, the folder needs the special parent value for it in "..", which is
    // tested here by following it.
    ASSERT_EQ(f_chdir(fs, "top/.."), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    ASSERT_EQ(f_stat(fs, "top", &fno), FR_OK);
    EXPECT_EQ(fno.fattrib, AM_DIR);
    if (have_tool("fsck.fat")) {
        dump_checked("renamed.img"); // every ".." points at its parent
    }
}

// ---------------------------------------------------------------------------
// Volume label.

TEST_F(FatTest, Labels) {
    for (int type = 0; type < 2; type++) {
        SCOPED_TRACE(type);
        disk.data.clear();
        format_and_mount(type ? 40 * MiB : MiB, type ? FM_FAT32 | FM_SFD : FM_ANY | FM_SFD,
                         type ? FS_FAT32 : FS_FAT12);
        // Byte offset of the label in the boot sector, which differs between FAT32 and the older
        // types. The label is kept there as well as in a root entry, and both have to change
        // together.
        const UINT off = type ? 71 : 43;
        char lab[12];
        DWORD vsn;
        ASSERT_EQ(f_getlabel(fs, lab, &vsn), FR_OK);
        EXPECT_STREQ(lab, "");
        ASSERT_EQ(f_setlabel(fs, "corvy"), FR_OK);
        ASSERT_EQ(f_getlabel(fs, lab, nullptr), FR_OK);
        EXPECT_STREQ(lab, "CORVY");
        auto bs = disk.sector(0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&bs[off]), 11), "CORVY      ");
        if (type) {
            EXPECT_EQ(disk.sector(6), bs); // the backup boot sector follows
        }
        ASSERT_EQ(f_setlabel(fs, "My Disk 2"), FR_OK);
        ASSERT_EQ(f_getlabel(fs, lab, nullptr), FR_OK);
        EXPECT_STREQ(lab, "MY DISK 2");
        // Refused for a dot, a star, a length of 12 where 11 is the limit, a slash, a question
        // mark and a leading space. The label read afterwards shows that a refusal leaves the old
        // one in place.
        for (const char *bad : {"a.b", "x*", "twelve chars", "a/b", "q?", " lead"}) {
            EXPECT_EQ(f_setlabel(fs, bad), FR_INVALID_NAME) << bad;
        }
        ASSERT_EQ(f_getlabel(fs, lab, nullptr), FR_OK);
        EXPECT_STREQ(lab, "MY DISK 2");
        EXPECT_TRUE(names("/").empty()); // the label is not a file
        // An empty label removes the entry, and the boot sector goes back to the text that a
        // volume without a label carries.
        ASSERT_EQ(f_setlabel(fs, ""), FR_OK);
        ASSERT_EQ(f_getlabel(fs, lab, nullptr), FR_OK);
        EXPECT_STREQ(lab, "");
        bs = disk.sector(0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&bs[off]), 11), "NO NAME    ");
    }
}

// ---------------------------------------------------------------------------
// Interoperability with the standard tools.

struct tree_entry {
    const char *path;
    const char *content; // null = folder
};

// The entries are created from top to bottom, so a folder has to come before anything inside it.
// An empty string stands for an empty file and only a null pointer for a folder.
const tree_entry sample_tree[] = {
    {"code.py", "print(\"Hello World!\")\n"},
    {"README.TXT", "plain 8.3\n"},
    {"Mixed Case Name.Text", "mixed\n"},
    {"lib", nullptr},
    {"lib/a_module_with_a_long_name.py", "x = 1\n"},
    {"lib/Über Ordner", nullptr},
    {"lib/Über Ordner/日本語のファイル.txt", "unicode\n"},
    {"lib/Über Ordner/snow ☃ man.bin", "bmp\n"},
    {".fseventsd", nullptr},
    {".fseventsd/no_log", ""},
};

// Does not format in SetUp: each test picks a layout from its own table by the parameter, because
// the volumes are made in different ways.
class FatToolsTest : public FatTest, public ::testing::WithParamInterface<int> {};

TEST_P(FatToolsTest, ImagesWrittenHereAreCleanForTheTools) {
    skip_without_tools();
    struct {
        uint32_t sectors;
        BYTE opt;
        BYTE type;
        BYTE part;
    } const layouts[] = {
        {2 * MiB, FM_ANY | FM_SFD, FS_FAT12, 0},
        {16 * MiB, FM_ANY | FM_SFD, FS_FAT16, 0},
        {40 * MiB, FM_FAT32 | FM_SFD, FS_FAT32, 0},
        {8 * MiB, FM_ANY, FS_FAT16, 1}, // the board's layout: a table, partition at sector 1
    };
    auto lay = layouts[GetParam()];
    // For the partitioned layout the table has to be on the disk before f_mkfs runs, as that is
    // where the library finds the range of partition 1.
    if (lay.part) {
        board_mbr(lay.sectors);
        attach(lay.sectors, 1);
        ASSERT_EQ(f_mkfs(fs, lay.opt, 0, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(fs), FR_OK);
    } else {
        format_and_mount(lay.sectors, lay.opt, lay.type);
    }
    ASSERT_EQ(fs->fs_type, lay.type);
    ASSERT_EQ(f_setlabel(fs, "CORVY"), FR_OK);
    std::string big = pattern(100000, 42);
    for (const tree_entry &e : sample_tree) {
        if (e.content) {
            write_file(e.path, e.content);
        } else {
            ASSERT_EQ(f_mkdir(fs, e.path), FR_OK);
        }
    }
    write_file("lib/big.bin", big);
    // Churn: deletes, renames and a truncation leave holes to check.
    write_file("tmp1", pattern(5000, 1));
    write_file("tmp2", pattern(9000, 2));
    ASSERT_EQ(f_unlink(fs, "tmp1"), FR_OK);
    ASSERT_EQ(f_rename(fs, "tmp2", "lib/Über Ordner/renamed later.dat"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "lib/Über Ordner/renamed later.dat", FA_WRITE), FR_OK);
    // Cuts the 9000 bytes to 1234, so the clusters behind that are freed from the middle of the
    // used area.
    ASSERT_EQ(f_lseek(&f, 1234), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The volume is taken down before the disk is dumped, so that the image does not miss changes
    // still held in memory.
    ASSERT_EQ(f_umount(fs), FR_OK);

    std::string img;
    std::string mimg;
    if (lay.part) {
        // fsck.fat reads a bare volume: the partition is copied out.
        img = dump_checked("part.img", 1, lay.sectors - 1);
        // The mtools commands read the whole disk and are told where the volume begins. The number
        // after @@ is in bytes, so sector 1 is 512.
        EXPECT_TRUE(disk.dump(tmp("disk.img")));
        mimg = quote(tmp("disk.img")) + "@@512";
    } else {
        img = dump_checked("vol.img");
        mimg = quote(img);
    }
    std::set<std::string> expect;
    for (const tree_entry &e : sample_tree) {
        // The bare recursive listing prints full paths and ends folders with a slash, so the
        // expected lines are built the same way. Comparing whole sets also finds entries that
        // should not exist.
        expect.insert(std::string("::/") + e.path + (e.content ? "" : "/"));
    }
    expect.insert("::/lib/big.bin");
    expect.insert("::/lib/Über Ordner/renamed later.dat");
    tool_result r = run("mdir -/ -a -b -i " + mimg + " ::");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(split_lines(r.out), expect) << r.out;
    r = run("mdir -/ -a -i " + mimg + " ::");
    EXPECT_NE(r.out.find("Mixed Case Name.Text"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("snow ☃ man.bin"), std::string::npos) << r.out;
    for (const tree_entry &e : sample_tree) {
        if (e.content) {
            r = run("mtype -i " + mimg + " " + quote(std::string("::/") + e.path));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, e.content) << e.path;
        }
    }
    r = run("mtype -i " + mimg + " ::/lib/big.bin");
    // Compared as a plain condition, so that a mismatch prints the length instead of 100000 binary
    // bytes.
    EXPECT_TRUE(r.out == big) << "big.bin differs, " << r.out.size() << " bytes";
    r = run("mtype -i " + mimg + " " + quote("::/lib/Über Ordner/renamed later.dat"));
    EXPECT_EQ(r.out, pattern(9000, 2).substr(0, 1234));
    r = run("mlabel -s -i " + mimg + " ::");
    EXPECT_NE(r.out.find("CORVY"), std::string::npos) << r.out;
    r = run("minfo -i " + mimg + " ::");
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_P(FatToolsTest, ImagesWrittenByTheToolsReadHere) {
    skip_without_tools();
    struct {
        const char *fat;
        uint32_t kib;
        BYTE type;
        bool partitioned;
    } const layouts[] = {
        {"12", 4096, FS_FAT12, false},
        {"16", 16384, FS_FAT16, false},
        {"32", 40960, FS_FAT32, false},
        {"16", 16384, FS_FAT16, true},
    };
    auto lay = layouts[GetParam()];
    std::string vol = tmp("made.img");
    // mkfs.fat creates the image itself and takes its size in KiB, so 4096 gives 4 MiB, or 8192
    // sectors.
    tool_result r = run(std::string("mkfs.fat -F ") + lay.fat + " -n TOOLS -C " + quote(vol) + " " +
                        std::to_string(lay.kib));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string big = pattern(70000, 9);
    {
        FILE *f = fopen(tmp("big.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(big.data(), 1, big.size(), f);
        fclose(f);
    }
    std::string iv = quote(vol);
    for (const tree_entry &e : sample_tree) {
        std::string dst = quote(std::string("::/") + e.path);
        if (e.content) {
            std::string src = tmp("src.txt");
            FILE *f = fopen(src.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fputs(e.content, f);
            fclose(f);
            r = run("mcopy -i " + iv + " " + quote(src) + " " + dst);
        } else {
            r = run("mmd -i " + iv + " " + dst);
        }
        ASSERT_EQ(r.status, 0) << e.path << ": " << r.out;
    }
    r = run("mcopy -i " + iv + " " + quote(tmp("big.bin")) + " ::/lib/big.bin");
    ASSERT_EQ(r.status, 0) << r.out;

    uint32_t vol_sectors = lay.kib * 2;
    if (lay.partitioned) {
        // The tool makes a bare volume, so the disk is one sector longer: the table goes into
        // sector 0 and the image behind it. board_mbr subtracts that sector again, which makes the
        // partition exactly as long as the volume.
        board_mbr(vol_sectors + 1);
        ASSERT_TRUE(disk.load(vol, 1, vol_sectors + 1));
        attach(vol_sectors + 1, 1);
    } else {
        ASSERT_TRUE(disk.load(vol));
        attach(vol_sectors, 0);
    }
    ASSERT_EQ(f_mount(fs), FR_OK);
    EXPECT_EQ(fs->fs_type, lay.type);
    for (const tree_entry &e : sample_tree) {
        SCOPED_TRACE(e.path);
        FILINFO fno;
        ASSERT_EQ(f_stat(fs, e.path, &fno), FR_OK);
        std::string p = e.path;
        // Takes the part after the last slash. Without a slash rfind returns npos, and adding 1
        // wraps to 0, which selects the whole name.
        EXPECT_EQ(fno.fname, p.substr(p.rfind('/') + 1));
        if (e.content) {
            EXPECT_EQ(read_file(e.path), e.content);
        } else {
            EXPECT_EQ(fno.fattrib & AM_DIR, AM_DIR);
        }
    }
    EXPECT_EQ(names("lib"), (std::set<std::string>{"a_module_with_a_long_name.py", "Über Ordner", "big.bin"}));
    EXPECT_EQ(names("/lib/über ordner"), (std::set<std::string>{"日本語のファイル.txt", "snow ☃ man.bin"}));
    EXPECT_EQ(read_file("LIB/BIG.BIN"), big);
    char lab[12];
    ASSERT_EQ(f_getlabel(fs, lab, nullptr), FR_OK);
    EXPECT_STREQ(lab, "TOOLS");

    // Changing a tool-made volume keeps it clean for the tools.
    write_file("lib/Über Ordner/added here.txt", "added");
    ASSERT_EQ(f_unlink(fs, "lib/a_module_with_a_long_name.py"), FR_OK);
    ASSERT_EQ(f_rename(fs, "code.py", "lib/main code.py"), FR_OK);
    ASSERT_EQ(f_umount(fs), FR_OK);
    // Only the volume is dumped, without the table sector, so the commands that follow need no
    // offset for either layout.
    std::string img = lay.partitioned ? dump_checked("back.img", 1, vol_sectors) : dump_checked("back.img");
    r = run("mtype -i " + quote(img) + " " + quote("::/lib/Über Ordner/added here.txt"));
    EXPECT_EQ(r.out, "added");
    r = run("mtype -i " + quote(img) + " " + quote("::/lib/main code.py"));
    EXPECT_EQ(r.out, "print(\"Hello World!\")\n");
}

// A seeded run of mixed operations checked against a model of the files,
// then by the tools.
TEST_P(FatToolsTest, RandomOperationsMatchAModel) {
    struct {
        uint32_t sectors;
        BYTE opt;
    } const layouts[] = {{2 * MiB, FM_ANY | FM_SFD}, {16 * MiB, FM_ANY | FM_SFD}, {40 * MiB, FM_FAT32 | FM_SFD},
                         {8 * MiB, FM_ANY}};
    auto lay = layouts[GetParam()];
    ASSERT_EQ(format(lay.sectors, lay.opt), FR_OK);
    ASSERT_EQ(f_mount(fs), FR_OK);
    const char *dirs[] = {"", "Sub Folder", "Sub Folder/Ünïcödé"};
    ASSERT_EQ(f_mkdir(fs, dirs[1]), FR_OK);
    ASSERT_EQ(f_mkdir(fs, dirs[2]), FR_OK);
    // No two names may differ only in case: the library would treat them as one file while the map
    // keeps them apart. None may equal a folder name either.
    const char *pool[] = {"a.txt", "B.TXT", "Long name number one.text", "ñandú.py", "x", "archive.tar.gz",
                          "Thirteen Char", "Twenty six characters long", "日本", "z9"};
    std::map<std::string, std::string> model;
    uint32_t rng = 12345;
    // A small generator of its own, so the sequence of operations is the same on each run and a
    // failing step can be repeated. An extra call anywhere changes all the steps after it. n must
    // not be 0; the shift drops the low bits, which repeat quickly.
    auto next = [&rng](uint32_t n) {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % n;
    };
    auto any_path = [&]() {
        std::string d = dirs[next(3)];
        return (d.empty() ? "" : d + "/") + pool[next(std::size(pool))];
    };
    for (int step = 0; step < 1000; step++) {
        std::string path = any_path();
        SCOPED_TRACE(testing::Message() << "step " << step << " " << path);
        bool exists = model.count(path) > 0;
        FIL f;
        UINT bw;
        switch (next(6)) {
        case 0: { // create or replace
            std::string data = pattern(next(20000), step);
            write_file(path.c_str(), data);
            model[path] = data;
            break;
        }
        case 1: { // append
            std::string data = pattern(next(3000), step);
            write_file(path.c_str(), data, FA_WRITE | FA_OPEN_APPEND);
            // Appending creates the file when it is missing, and the map does the same by starting
            // from an empty string.
            model[path] += data;
            break;
        }
        case 2: { // write at an offset, maybe past the end
            if (!exists) {
                EXPECT_EQ(f_open(fs, &f, path.c_str(), FA_WRITE), FR_NO_FILE);
                break;
            }
            std::string &m = model[path];
            // The offset can lie up to 1999 bytes past the end. Seeking there extends the file
            // with zeros, so the model is padded in the same way before the data goes in.
            FSIZE_t ofs = next(static_cast<uint32_t>(m.size()) + 2000);
            std::string data = pattern(next(5000), step);
            ASSERT_EQ(f_open(fs, &f, path.c_str(), FA_WRITE), FR_OK);
            ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
            ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw), FR_OK);
            ASSERT_EQ(f_close(&f), FR_OK);
            if (m.size() < ofs) {
                m.resize(ofs, '\0');
            }
            // replace stops at the end of the string, so the data can overwrite and extend at
            // once: 50 bytes at offset 90 of a 100-byte file give 140 bytes.
            m.replace(ofs, data.size(), data);
            break;
        }
        case 3: { // truncate
            if (!exists) {
                break;
            }
            std::string &m = model[path];
            // The + 1 allows a cut at the very end and keeps the argument from being 0 for an
            // empty file.
            FSIZE_t ofs = next(static_cast<uint32_t>(m.size()) + 1);
            ASSERT_EQ(f_open(fs, &f, path.c_str(), FA_WRITE), FR_OK);
            ASSERT_EQ(f_lseek(&f, ofs), FR_OK);
            ASSERT_EQ(f_truncate(&f), FR_OK);
            ASSERT_EQ(f_close(&f), FR_OK);
            m.resize(ofs);
            break;
        }
        case 4: // remove
            EXPECT_EQ(f_unlink(fs, path.c_str()), exists ? FR_OK : FR_NO_FILE);
            model.erase(path);
            break;
        default: { // rename
            std::string to = any_path();
            // The outcomes have an order of precedence: a missing source comes first, then the
            // same path, which succeeds without a change, and then an existing target.
            FRESULT res = f_rename(fs, path.c_str(), to.c_str());
            if (!exists) {
                EXPECT_EQ(res, FR_NO_FILE);
            } else if (to == path) {
                EXPECT_EQ(res, FR_OK);
            } else if (model.count(to)) {
                EXPECT_EQ(res, FR_EXIST);
            } else {
                EXPECT_EQ(res, FR_OK);
                model[to] = model[path];
                model.erase(path);
            }
            break;
        }
        }
    }
    for (const auto &[path, data] : model) {
        EXPECT_EQ(read_file(path.c_str()), data) << path;
    }
    DWORD counted;
    ASSERT_EQ(f_getfree(fs, &counted), FR_OK);
    // Compares the count carried along through the whole run with a fresh scan; a cluster lost or
    // freed twice on the way would make them differ.
    fs->free_clst = 0xFFFFFFFF;
    DWORD scanned;
    ASSERT_EQ(f_getfree(fs, &scanned), FR_OK);
    EXPECT_EQ(counted, scanned);
    ASSERT_EQ(f_umount(fs), FR_OK);

    if (!have_tool("fsck.fat") || !have_tool("mdir")) {
        return;
    }
    std::string mimg;
    if (lay.opt & FM_SFD) {
        mimg = quote(dump_checked("rand.img"));
    } else {
        // One byte is enough to read the start, as f_mkfs puts the partition at sector 63. The
        // offset for mtools is then 63 * 512 = 32256 bytes.
        uint32_t start = disk.sector(0)[446 + 8];
        dump_checked("rand_part.img", start, lay.sectors - start);
        EXPECT_TRUE(disk.dump(tmp("rand_disk.img")));
        mimg = quote(tmp("rand_disk.img")) + "@@" + std::to_string(start * 512);
    }
    // The two folders are made before the run and no step removes them, so they are expected
    // whatever is left of the files.
    std::set<std::string> expect = {"::/Sub Folder/", "::/Sub Folder/Ünïcödé/"};
    for (const auto &entry : model) {
        expect.insert("::/" + entry.first);
    }
    tool_result r = run("mdir -/ -a -b -i " + mimg + " ::");
    EXPECT_EQ(split_lines(r.out), expect) << r.out;
    for (const auto &[path, data] : model) {
        r = run("mtype -i " + mimg + " " + quote("::/" + path));
        EXPECT_TRUE(r.out == data) << path << ": " << r.out.size() << " bytes instead of " << data.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FatToolsTest, ::testing::Values(0, 1, 2, 3), type_name);

} // namespace

// ---------------------------------------------------------------------------
// Damaged volumes: every walk of a chain or a folder ends with an error
// instead of going round a loop or out of the volume.

namespace {

// The FAT entry of [clst] set to [val] in every copy, written straight to
// the disk as a damaged image would hold it (the volume is remounted after).
void poke_fat(ramdisk_t &disk, const FATFS *fs, DWORD clst, DWORD val) {
    for (UINT copy = 0; copy < fs->n_fats; copy++) {
        LBA_t base = fs->fatbase + copy * fs->fsize;
        // Changes one byte and keeps the bits set in keep_mask. The sector is worked out for each
        // byte, because a 12-bit entry can cross a border: cluster 341 starts at byte 511 and ends
        // in the next sector.
        auto put_byte = [&](uint32_t ofs, uint8_t v, uint8_t keep_mask) {
            auto s = disk.sector(base + ofs / 512);
            s[ofs % 512] = static_cast<uint8_t>((s[ofs % 512] & keep_mask) | (v & ~keep_mask));
            disk.write_sector(base + ofs / 512, s.data());
        };
        if (fs->fs_type == FS_FAT12) {
            // Two FAT12 entries share three bytes, so entry n starts at n * 1.5 rounded down. An
            // odd one uses the high half of its first byte: writing 0x123 to cluster 5 puts 0x3
            // into the upper half of byte 7 and 0x12 into byte 8. An even one leaves the upper
            // half of its second byte alone.
            uint32_t ofs = clst + clst / 2;
            if (clst & 1) {
                put_byte(ofs, static_cast<uint8_t>(val << 4), 0x0F);
                put_byte(ofs + 1, static_cast<uint8_t>(val >> 4), 0x00);
            } else {
                put_byte(ofs, static_cast<uint8_t>(val), 0x00);
                put_byte(ofs + 1, static_cast<uint8_t>(val >> 8), 0xF0);
            }
        } else {
            UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
            for (UINT i = 0; i < width; i++) {
                // FAT16 and FAT32 entries are 2 and 4 whole bytes, lowest byte first. Nothing is
                // kept, so the top four bits of a FAT32 entry are overwritten too.
                put_byte(clst * width + i, static_cast<uint8_t>(val >> (8 * i)), 0x00);
            }
        }
    }
}

} // namespace

TEST_P(FatTypes, LoopingFileChainFailsEveryWalk) {
    const UINT cl = fs->csize * 512u;
    std::string data = pattern(3 * cl, 7);
    write_file("loop.bin", data);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "loop.bin", FA_READ), FR_OK);
    // The record knows where the file begins and where its folder entry lies. The offset is the
    // distance from the start of the sector window, and all three are copied before closing ends
    // the record.
    const DWORD first = f.obj.sclust;
    const LBA_t dsect = f.dir_sect;
    const UINT dofs = static_cast<UINT>(f.dir_ptr - fs->win);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The third cluster leads back to the first, and the entry claims a size
    // far beyond the volume, so a walk that trusts either never ends.
    poke_fat(disk, fs, first + 2, first); // a fresh volume gives a file consecutive clusters
    auto s = disk.sector(dsect);
    const uint32_t huge = 0xFFFFF000u;
    // The file size is the 4-byte field at offset 28 of the entry.
    std::memcpy(s.data() + dofs + 28, &huge, 4);
    disk.write_sector(dsect, s.data());
    ASSERT_EQ(f_mount(fs), FR_OK);

    // The fast-seek map that a read-only open builds.
    ASSERT_EQ(f_open(fs, &f, "loop.bin", FA_READ), FR_OK);
    DWORD probe[2] = {2, 0};
    f.cltbl = probe;
    // Building the map follows the chain to its end, which the loop takes away, so the walk has to
    // be stopped by a limit of its own.
    EXPECT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_INT_ERR);
    f.cltbl = nullptr;
    UINT br;
    char buf[512];
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_INT_ERR); // the record's error sticks
    ASSERT_EQ(f_close(&f), FR_INT_ERR);

    // Reading through the loop stops once the file would hold more clusters
    // than the volume; the data read until then is the file's own.
    ASSERT_EQ(f_open(fs, &f, "loop.bin", FA_READ), FR_OK);
    std::vector<char> big(64 * 1024);
    FRESULT res = FR_OK;
    uint64_t total = 0;
    // The upper bound is larger than the claimed size, so a library that went on round the loop
    // would fail the checks below instead of hanging the test.
    while (res == FR_OK && total < 0x100000000ULL) {
        res = f_read(&f, big.data(), static_cast<UINT>(big.size()), &br);
        if (total == 0) {
            // The first read already goes past the third cluster, and only the bytes before the
            // loop closes are compared. This needs 3 * cl to fit the 64 KiB buffer.
            EXPECT_EQ(std::string(big.data(), 3 * cl), data);
        }
        total += br;
    }
    EXPECT_EQ(res, FR_INT_ERR);
    EXPECT_LE(total, static_cast<uint64_t>(fs->n_fatent - 2) * cl);
    ASSERT_EQ(f_close(&f), FR_INT_ERR);

    // Seeking far and writing at the end fail the same way.
    ASSERT_EQ(f_open(fs, &f, "loop.bin", FA_READ | FA_WRITE), FR_OK);
    // The position lies inside the claimed size, so this is a walk along the chain and not an
    // extension of the file.
    EXPECT_EQ(f_lseek(&f, huge - 10), FR_INT_ERR);
    ASSERT_EQ(f_close(&f), FR_INT_ERR);

    // Removing the file frees the loop once and ends.
    DWORD before;
    ASSERT_EQ(f_getfree(fs, &before), FR_OK);
    EXPECT_EQ(f_unlink(fs, "loop.bin"), FR_OK);
    DWORD after;
    ASSERT_EQ(f_mount(fs), FR_OK);
    ASSERT_EQ(f_getfree(fs, &after), FR_OK);
    // The count before was taken with the file still there. Its loop consists of three clusters,
    // and each has to be freed exactly once.
    EXPECT_EQ(after, before + 3);
}

TEST_P(FatTypes, LoopingFolderChainEndsTheListing) {
    ASSERT_EQ(f_mkdir(fs, "d"), FR_OK);
    // Enough entries for a second cluster of the folder.
    const UINT per_cluster = fs->csize * 512u / 32u;
    for (UINT i = 0; i < per_cluster; i++) {
        write_file(("d/f" + std::to_string(i)).c_str(), "x");
    }
    DIR d;
    ASSERT_EQ(f_opendir(fs, &d, "d"), FR_OK);
    DWORD first = d.obj.sclust;
    ASSERT_EQ(f_closedir(&d), FR_OK);
    // Reads the link of the first cluster. The range check after it makes sure that it is a real
    // second cluster and not the end mark, as there would otherwise be no loop to make.
    DWORD second = ff_get_fat(fs, first);
    ASSERT_GE(second, 2u);
    ASSERT_LT(second, fs->n_fatent);
    poke_fat(disk, fs, second, first);
    ASSERT_EQ(f_mount(fs), FR_OK);

    ASSERT_EQ(f_opendir(fs, &d, "d"), FR_OK);
    size_t entries = 0;
    FRESULT res;
    FILINFO fno;
    // The cap on the count keeps the test finite if the listing went round without end; the check
    // below then fails.
    while ((res = f_readdir(&d, &fno)) == FR_OK && fno.fname[0] != 0 && entries < 1000000) {
        entries++;
    }
    // A folder holds at most 65536 entries, and never more clusters than
    // the volume: whichever comes first ends the walk.
    EXPECT_LT(entries, 65536u);
    if (res == FR_OK) {
        EXPECT_EQ(fno.fname[0], 0);
    } else {
        EXPECT_EQ(res, FR_INT_ERR);
    }
    f_closedir(&d);
    // Adding an entry walks the same chain looking for room.
    FIL f;
    FRESULT open_res = f_open(fs, &f, "d/new-long-file-name.txt", FA_WRITE | FA_CREATE_NEW);
    // Several results are right, depending on whether a free slot turns up in the two clusters
    // before the walk reaches its limit. What matters is that the call returns.
    EXPECT_TRUE(open_res == FR_OK || open_res == FR_INT_ERR || open_res == FR_DENIED) << open_res;
    if (open_res == FR_OK) {
        EXPECT_EQ(f_close(&f), FR_OK);
    }
}

TEST_F(FatTest, EntriesPointingOutsideTheVolume) {
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    write_file("a.txt", "abc");
    write_file("b.txt", pattern(5000, 3));
    FIL f;
    const std::string b = read_file("b.txt");
    // No cluster, the reserved cluster 1, one past the last, far beyond.
    const uint16_t clusters[] = {0, 1, static_cast<uint16_t>(fs->n_fatent), 0xFF0};
    for (uint16_t clst : clusters) {
        SCOPED_TRACE(clst);
        // Each round needs a fresh file, since the round before removed the damaged one.
        write_file("a.txt", "abc");
        ASSERT_EQ(f_open(fs, &f, "a.txt", FA_READ), FR_OK);
        LBA_t dsect = f.dir_sect;
        UINT dofs = static_cast<UINT>(f.dir_ptr - fs->win);
        ASSERT_EQ(f_close(&f), FR_OK);
        auto s = disk.sector(dsect);
        // Bytes 26 and 27 hold the first cluster, which on FAT12 is the full number. The size
        // stays at 3, so even cluster 0 contradicts the entry and the read has to fail.
        std::memcpy(s.data() + dofs + 26, &clst, 2);
        disk.write_sector(dsect, s.data());
        ASSERT_EQ(f_mount(fs), FR_OK);
        ASSERT_EQ(f_open(fs, &f, "a.txt", FA_READ), FR_OK);
        char buf[16];
        UINT br;
        EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_INT_ERR);
        f_close(&f);
        // Truncating and removing the damaged file leave the other alone.
        ASSERT_EQ(f_open(fs, &f, "a.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        EXPECT_EQ(read_file("a.txt"), "");
        EXPECT_EQ(f_unlink(fs, "a.txt"), FR_OK);
        // Freeing a chain that begins at a wrong number must not touch clusters of other files,
        // which the unchanged contents of b.txt show.
        EXPECT_EQ(read_file("b.txt"), b);
    }
}

TEST_F(FatTest, VolumePastTheLastSectorIsNoFilesystem) {
    // A partition that starts near the end of the 32-bit sector range with a
    // size that would wrap round onto sector 0.
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    // Keeps a boot sector that is valid by itself. Written to the start of the far partition, it
    // leaves the position as the only reason for refusing the volume.
    auto vbr = disk.sector(0);
    // 2048 sectors below 2^32. With a length of 4096 the end would be 2^32 + 2048, which in 32
    // bits wraps to 2048 and would look like a range near the start of the disk.
    const uint32_t start = 0xFFFFF800u;
    disk.data.clear();
    disk.sectors = 0xFFFFFFFFu;
    disk.write_sector(start, vbr.data());
    uint8_t mbr[512] = {};
    mbr[446 + 4] = 0x06;
    std::memcpy(mbr + 446 + 8, &start, 4);
    uint32_t n = 2 * MiB;
    std::memcpy(mbr + 446 + 12, &n, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    disk.write_sector(0, mbr);
    EXPECT_EQ(f_mount(fs), FR_NO_FILESYSTEM);
    fs->part = 1; // formatting inside that partition is refused too
    EXPECT_EQ(f_mkfs(fs, FM_ANY, 0, work, sizeof work), FR_MKFS_ABORTED);
    EXPECT_EQ(disk.sector(0)[446 + 4], 0x06); // the table is untouched
}

// Two records writing one file: the second takes the file over after the
// first one's data is written back, so neither chain is lost.
TEST_F(FatTest, SecondWriterTakesTheFileOver) {
    skip_without_tools();
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    const UINT cl = fs->csize * 512u;
    // The lengths differ and neither ends on a cluster border. The second is the shorter one, so
    // overwriting from the start leaves the tail of the first visible: 2 * cl + 5 bytes in total,
    // the first cl + 9 of them new.
    const std::string one = pattern(2 * cl + 5, 1), two = pattern(cl + 9, 2);
    struct {
        BYTE second_mode;
        std::string expect;
    } const cases[] = {
        {FA_WRITE | FA_CREATE_ALWAYS, two},
        {FA_WRITE | FA_OPEN_APPEND, one + two},
        {FA_WRITE | FA_READ | FA_OPEN_EXISTING, two + one.substr(two.size())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second_mode);
        FIL a, b, r;
        UINT bw;
        ASSERT_EQ(f_open(fs, &a, "same.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_write(&a, one.data(), static_cast<UINT>(one.size()), &bw), FR_OK);
        // A reader meanwhile sees what was written so far.
        ASSERT_EQ(f_open(fs, &r, "same.bin", FA_READ), FR_OK);
        EXPECT_EQ(f_size(&r), one.size());
        ASSERT_EQ(f_close(&r), FR_OK);
        ASSERT_EQ(f_open(fs, &b, "same.bin", c.second_mode), FR_OK);
        // Opening the second writer ends the first one's right to the file. Its later write and
        // close fail, so it cannot put an old size or first cluster back into the entry.
        EXPECT_EQ(f_write(&a, "late", 4, &bw), FR_INVALID_OBJECT);
        ASSERT_EQ(f_write(&b, two.data(), static_cast<UINT>(two.size()), &bw), FR_OK);
        EXPECT_EQ(f_close(&a), FR_INVALID_OBJECT);
        ASSERT_EQ(f_close(&b), FR_OK);
        EXPECT_EQ(read_file("same.bin"), c.expect);
        dump_checked("same.img");
    }
    // Removing or renaming a file that is open for writing saves it first.
    FIL w;
    UINT bw;
    ASSERT_EQ(f_open(fs, &w, "gone.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&w, one.data(), static_cast<UINT>(one.size()), &bw), FR_OK);
    ASSERT_EQ(f_unlink(fs, "gone.bin"), FR_OK);
    EXPECT_EQ(f_close(&w), FR_INVALID_OBJECT);
    ASSERT_EQ(f_open(fs, &w, "moved.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&w, two.data(), static_cast<UINT>(two.size()), &bw), FR_OK);
    ASSERT_EQ(f_rename(fs, "moved.bin", "there.bin"), FR_OK);
    EXPECT_EQ(f_close(&w), FR_INVALID_OBJECT);
    // The data was still open for writing when the file was renamed. Finding it complete under the
    // new name shows that it was saved into the entry before the move.
    EXPECT_EQ(read_file("there.bin"), two);
    dump_checked("after.img");
}

TEST_F(FatTest, WriterTableLimit) {
    format_and_mount(2 * MiB, FM_ANY | FM_SFD, FS_FAT12);
    // One record more than the limit, to have one for the attempt that must be refused. The test
    // also closes number 3, so the limit has to be at least 4.
    std::vector<FIL> files(FF_WRITERS_MAX + 1);
    for (UINT i = 0; i < FF_WRITERS_MAX; i++) {
        ASSERT_EQ(f_open(fs, &files[i], ("w" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    }
    EXPECT_EQ(f_open(fs, &files[FF_WRITERS_MAX], "one-more", FA_WRITE | FA_CREATE_ALWAYS), FR_TOO_MANY_OPEN_FILES);
    FILINFO fno;
    EXPECT_EQ(f_stat(fs, "one-more", &fno), FR_NO_FILE); // refused before anything changed
    EXPECT_EQ(f_open(fs, &files[FF_WRITERS_MAX], "w0", FA_READ), FR_OK); // readers are not counted
    ASSERT_EQ(f_close(&files[FF_WRITERS_MAX]), FR_OK);
    // Closing a writer frees its place, and the open that was refused before now succeeds.
    ASSERT_EQ(f_close(&files[3]), FR_OK);
    EXPECT_EQ(f_open(fs, &files[FF_WRITERS_MAX], "one-more", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    for (FIL &f : files) {
        // The result is ignored because record 3 is already closed and reports an error here.
        f_close(&f);
    }
}
