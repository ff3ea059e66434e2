// The host side of the USB drive: the SCSI client against the sim's
// mass-storage class over a RAM disk, and the --sync mirror writing a
// folder onto it. The RAM disk is laid out as the board's drive (a boot
// record, then one FAT partition made by mkfs.fat), and what the mirror
// left on it is read back with mtools and checked with fsck.fat: tools that
// share no code with the FAT library under test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "sim/usb_host_msc.h"
#include "sim/usb_sync.h"
#include "tests/unit/support/usb_device.h"
#include "tests/unit/support/usb_host.h"

namespace {

namespace fs = std::filesystem;
using namespace usb_test;
using sim::usb_host::msc_client;
using sim::usb_host::msc_interface;
using sim::usb_host::scsi_status;

constexpr uint32_t partition_kib = 4096;
// 4096 KiB are 8192 sectors of 512 bytes, so the disk has 8193 and its last block address is 8192.
constexpr uint32_t sectors = partition_kib * 2 + 1; // the boot record, then the partition

// Guards the disk's bytes between the storage callbacks and the tests. It is not recursive, and a
// test must not hold it while sending a command, because ram_read and ram_write take it to serve
// that command.
std::mutex disk_mutex;
std::vector<uint8_t> disk(sectors * 512);
std::atomic<int> disk_status{DISK_STATUS_OK};
// Counts sectors, not calls, and only those copied by ram_write. Tests compare it before and after
// to prove that nothing at all was written, FAT and directories included.
std::atomic<unsigned> sectors_written{0};
std::atomic<unsigned> syncs{0};

int ram_init(disk_info *) {
    return 0;
}

// Tests set disk_status to play a write-protected or absent medium. ram_write itself does not look
// at it, so refusing a write is left to the layers above.
int ram_status(disk_info *) {
    return disk_status;
}

int ram_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    std::lock_guard lock(disk_mutex);
    if (start + count > sectors) {
        return -EIO;
    }
    memcpy(buf, disk.data() + (size_t)start * 512, (size_t)count * 512);
    return 0;
}

int ram_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    std::lock_guard lock(disk_mutex);
    if (start + count > sectors) {
        return -EIO;
    }
    memcpy(disk.data() + (size_t)start * 512, buf, (size_t)count * 512);
    sectors_written += count;
    return 0;
}

int ram_ioctl(disk_info *, uint8_t cmd, void *buf) {
    switch (cmd) {
    case DISK_IOCTL_GET_SECTOR_COUNT:
        *static_cast<uint32_t *>(buf) = sectors;
        return 0;
    case DISK_IOCTL_GET_SECTOR_SIZE:
        *static_cast<uint32_t *>(buf) = 512;
        return 0;
    case DISK_IOCTL_CTRL_SYNC:
        syncs++;
        return 0;
    default:
        return -ENOTSUP;
    }
}

const disk_operations ram_ops = {ram_init, ram_status, ram_read, ram_write, nullptr, ram_ioctl};
// The disk name "CORVY" is what ties this disk to the LUN defined below; the two strings must stay
// equal.
disk_info ram_disk = {nullptr, "CORVY", &ram_ops, nullptr, 0};

USBD_DEFINE_MSC_LUN(corvy, "CORVY", "Zephyr", "FlashDisk", "0.00");

msc_interface drive_iface;

// Runs the command through a shell and returns its standard output, with the error output dropped.
// Since a shell parses the string, file names that may hold special characters need quoting by the
// caller.
std::string run(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *p = popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    // Waits for the command to end and gives its wait status, which is 0 only for a normal exit
    // with code 0.
    int rc = pclose(p);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care check the size.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates and rewrites the same file, as an editor saving in place does. The stream is closed on
// return, so the change is complete by the time the mirror is asked to look.
void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// [n] bytes that do not repeat with a short period.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 because the low bits of such a generator repeat after a few steps.
        // The same seed gives the same bytes, so a test can rebuild the expected content instead
        // of keeping it.
        s[i] = (char)(x >> 16);
    }
    return s;
}

class Workspace {
public:
    // The mirrored folder and "outside" are siblings under one temporary root, so tests can move
    // things in and out with a plain rename, which works only within one file system.
    Workspace() {
        // An array and not a string literal, because mkdtemp writes the final name over the X's.
        char tmpl[] = "/tmp/usb_sync_XXXXXX";
        root = mkdtemp(tmpl);
        dir = root + "/dir";
        fs::create_directory(dir);
        fs::create_directory(root + "/outside");
    }
    ~Workspace() {
        // The error_code form does not throw on a failed removal, as a destructor must not.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The partition as an image file for mtools and fsck.fat.
    std::string partition() {
        std::string path = root + "/part.img";
        // The image starts after the boot record, because the tools expect the FAT boot sector at
        // offset 0. It is written anew on each call, so each check sees the disk as it is now.
        std::lock_guard lock(disk_mutex);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(disk.data()) + 512, (std::streamsize)(disk.size() - 512));
        return path;
    }
    // The drive's file [path] ("::/..." in mtools' terms), or "<missing>".
    std::string on_drive(const std::string &path) {
        int status = 0;
        std::string out = run("mcopy -n -i " + partition() + " '::" + path + "' -", &status);
        // A failing mcopy gives "<missing>", which keeps an absent file apart from an empty one,
        // whose content is "".
        return status == 0 ? out : "<missing>";
    }
    // Every path on the drive, folders ending in "/".
    std::set<std::string> listing() {
        std::set<std::string> names;
        std::string out = run("mdir -/ -b -i " + partition() + " ::/");
        size_t at = 0;
        while (at < out.size()) {
            // The last line may lack its newline: end is then npos, substr takes the rest and at
            // moves to the end of the output, which stops the loop.
            size_t end = out.find('\n', at);
            std::string line = out.substr(at, end - at);
            if (line.starts_with("::")) {
                names.insert(line.substr(2));
            }
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return names;
    }
    // The board itself writes [content] as the drive's [path] between two
    // of the mirror's batches (done here by mtools on the partition).
    void board_writes(const std::string &path, const std::string &content) {
        std::string part = partition();
        std::string src = root + "/board_src";
        write_file(src, content);
        int status = 0;
        run("mcopy -o -i " + part + " " + src + " '::" + path + "'", &status);
        ASSERT_EQ(status, 0);
        // The edited image replaces the whole partition with one copy that bypasses ram_write, so
        // neither sectors_written nor syncs moves. The lock is taken only now because partition()
        // above takes the same mutex.
        std::string image = read_file(part);
        std::lock_guard lock(disk_mutex);
        ASSERT_EQ(image.size(), disk.size() - 512);
        memcpy(disk.data() + 512, image.data(), image.size());
    }
    bool consistent() {
        int status = 0;
        // With -n the checker reports and repairs nothing, so a zero status means that it found
        // the file system in order as the mirror left it.
        run("fsck.fat -n " + partition(), &status);
        return status == 0;
    }
    std::string root, dir;
};

// A fresh drive: the boot record as the board computes it, and a FAT
// partition from mkfs.fat holding [files] (name -> content) already.
void format_drive(Workspace &w, const std::map<std::string, std::string> &files = {}) {
    std::string part = w.root + "/fresh.img";
    // mkfs.fat -C creates the image itself and refuses a file that already exists.
    unlink(part.c_str());
    int status = 0;
    run("mkfs.fat -C -n CORVY " + part + " " + std::to_string(partition_kib), &status);
    ASSERT_EQ(status, 0) << "mkfs.fat";
    for (const auto &[name, content] : files) {
        std::string src = w.root + "/src";
        write_file(src, content);
        run("mcopy -i " + part + " " + src + " '::" + name + "'", &status);
        ASSERT_EQ(status, 0) << name;
    }
    std::string image = read_file(part);
    // 4096 KiB must come out as 8192 sectors of 512 bytes, or the copy below would not fit the
    // partition exactly.
    ASSERT_EQ(image.size(), (size_t)(sectors - 1) * 512);
    std::lock_guard lock(disk_mutex);
    std::fill(disk.begin(), disk.end(), 0);
    uint8_t *mbr = disk.data();
    // The first partition entry starts at byte 446: the type is at 450, the cylinder fields are at
    // 447 and 451, the first sector at 454 and the sector count at 458.
    mbr[450] = 0x06;
    for (int i = 0; i < 3; i++) {
        // Cylinder, head and sector addresses are filled with 0xFF, leaving the sector numbers
        // below to say where the partition is.
        mbr[447 + i] = mbr[451 + i] = 0xFF;
    }
    uint32_t first = 1;
    uint32_t count = sectors - 1;
    for (int i = 0; i < 4; i++) {
        // Both numbers go low byte first: the count 8192 is 0x2000 and is stored as 00 20 00 00.
        mbr[454 + i] = (uint8_t)(first >> (8 * i));
        mbr[458 + i] = (uint8_t)(count >> (8 * i));
    }
    // 55 AA at the end marks a valid boot record; without it a reader has no reason to trust the
    // partition table.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    memcpy(disk.data() + 512, image.data(), image.size());
}

class Drive : public ::testing::Test {
protected:
    // Once for the process: both suites share the one device.
    static void SetUpTestSuite() {
        // Mirror inherits this method, so gtest calls it again for the second suite. The flag is
        // set before the first assertion, so a setup that failed is not tried twice on a
        // half-started device.
        static bool up = false;
        if (up) {
            return;
        }
        up = true;
        ASSERT_EQ(disk_access_register(&ram_disk), 0);
        bring_up({"msc_0"});
        enumerated e = enumerate();
        ASSERT_TRUE(sim::usb_host::find_msc_interface(e.config_raw, &drive_iface));
        // The test host's own reading of the descriptor agrees.
        const interface_desc *msc = find_interface(e.config, 0x08);
        ASSERT_NE(msc, nullptr);
        EXPECT_EQ(drive_iface.number, msc->number);
        EXPECT_EQ(drive_iface.in, endpoint_of(*msc, true, 2));
        EXPECT_EQ(drive_iface.out, endpoint_of(*msc, false, 2));
    }
    void SetUp() override {
        // A test may end with the drive protected or without a medium, and the next one must not
        // inherit that.
        disk_status = DISK_STATUS_OK;
    }
};

// ---------------------------------------------------------------------------
// The SCSI client.

TEST_F(Drive, InquiryCapacityAndReadiness) {
    msc_client c(drive_iface);
    sim::usb_host::inquiry_data q;
    ASSERT_EQ(c.inquiry(&q), scsi_status::good);
    EXPECT_EQ(q.device_type, 0);
    EXPECT_TRUE(q.removable);
    EXPECT_EQ(q.vendor, "Zephyr");
    EXPECT_EQ(q.product, "FlashDisk");
    EXPECT_EQ(q.revision, "0.00");
    EXPECT_EQ(c.test_unit_ready(), scsi_status::good);
    uint32_t blocks = 0, size = 0;
    ASSERT_EQ(c.read_capacity(&blocks, &size), scsi_status::good);
    // The client reports a number of blocks, while READ CAPACITY itself answers with the last
    // block address, one less.
    EXPECT_EQ(blocks, sectors);
    EXPECT_EQ(size, 512u);
    // Starts true so that the expected false can only come from the call.
    bool wp = true;
    ASSERT_EQ(c.write_protected(&wp), scsi_status::good);
    EXPECT_FALSE(wp);

    disk_status = DISK_STATUS_WR_PROTECT;
    ASSERT_EQ(c.write_protected(&wp), scsi_status::good);
    EXPECT_TRUE(wp);
    disk_status = DISK_STATUS_NOMEDIA;
    EXPECT_EQ(c.test_unit_ready(), scsi_status::check_condition);
    EXPECT_EQ(c.sense().key, sim::usb_host::sense_not_ready);
    EXPECT_EQ(c.sense().asc, 0x3A); // medium not present
    // A check condition is a valid answer from the drive and not a transport failure, so it must
    // not have set off a reset.
    EXPECT_EQ(c.recoveries(), 0u);
}

TEST_F(Drive, ReadAndWriteAcrossSeveralCommands) {
    msc_client c(drive_iface);
    uint32_t blocks = 0, size = 0;
    ASSERT_EQ(c.read_capacity(&blocks, &size), scsi_status::good);
    // More blocks than one command carries, from an odd start.
    const uint32_t lba = 7, count = msc_client::max_blocks_per_command * 2 + 5;
    // Twice the limit plus 5 blocks needs three commands, two full ones and one of 5. That is
    // where the three syncs expected below come from.
    std::string data = pattern(count * 512, 3);
    unsigned syncs_before = syncs;
    ASSERT_EQ(c.write(lba, count, reinterpret_cast<const uint8_t *>(data.data())), scsi_status::good);
    {
        // The inner block releases the disk before the read that follows, since the drive needs
        // the same mutex to serve it.
        std::lock_guard lock(disk_mutex);
        EXPECT_EQ(memcmp(disk.data() + lba * 512, data.data(), data.size()), 0);
    }
    EXPECT_EQ(syncs - syncs_before, 3u); // one per WRITE(10)
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(c.read(lba, count, back.data()), scsi_status::good);
    EXPECT_EQ(memcmp(back.data(), data.data(), data.size()), 0);
    // The last block reads; one past it fails with the range's sense.
    ASSERT_EQ(c.read(sectors - 1, 1, back.data()), scsi_status::good);
    // Block 8192 exists and 8193 does not, so a read that merely runs over the end must fail as a
    // whole.
    EXPECT_EQ(c.read(sectors - 1, 2, back.data()), scsi_status::check_condition);
    EXPECT_EQ(c.sense().key, sim::usb_host::sense_illegal_request);
    EXPECT_EQ(c.sense().asc, 0x21);
    EXPECT_EQ(c.recoveries(), 0u);
}

TEST_F(Drive, WriteProtectedDriveRefusesAndKeepsItsBlocks) {
    msc_client c(drive_iface);
    uint32_t blocks = 0, size = 0;
    ASSERT_EQ(c.read_capacity(&blocks, &size), scsi_status::good);
    std::vector<uint8_t> before(512);
    ASSERT_EQ(c.read(100, 1, before.data()), scsi_status::good);
    disk_status = DISK_STATUS_WR_PROTECT;
    std::string data = pattern(512, 9);
    EXPECT_EQ(c.write(100, 1, reinterpret_cast<const uint8_t *>(data.data())), scsi_status::check_condition);
    EXPECT_EQ(c.sense().key, sim::usb_host::sense_data_protect);
    EXPECT_EQ(c.sense().asc, 0x27);
    // Compared in the RAM disk itself, so the result does not rest on the client's own read. The
    // lock is taken after the last command for the drive's sake.
    std::lock_guard lock(disk_mutex);
    EXPECT_EQ(memcmp(disk.data() + 100 * 512, before.data(), 512), 0);
}

TEST_F(Drive, ResetRecoveryAfterABadWrapper) {
    msc_client c(drive_iface);
    // Another driver's broken wrapper halts both pipes until a reset.
    std::vector<uint8_t> bad = cbw(99, 0, false, {0x00, 0, 0, 0, 0, 0});
    bad[0] = 'X';
    ASSERT_EQ(sim::usb::transfer_out(drive_iface.out, bad, wait_limit).status, transfer_status::ok);
    // The client meets the halted pipes, performs the reset recovery and still reports this
    // command as failed instead of repeating it. The next command then works with no further
    // recovery.
    EXPECT_EQ(c.test_unit_ready(), scsi_status::transport_error);
    EXPECT_EQ(c.recoveries(), 1u);
    EXPECT_EQ(c.test_unit_ready(), scsi_status::good);
    uint32_t blocks = 0, size = 0;
    EXPECT_EQ(c.read_capacity(&blocks, &size), scsi_status::good);
    EXPECT_EQ(blocks, sectors);
    EXPECT_EQ(c.recoveries(), 1u);
}

TEST(FindMscInterface, Descriptors) {
    auto config = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> d = {9, 2, 0, 0, 0, 1, 0, 0x80, 50};
        for (auto &p : parts) {
            d.insert(d.end(), p.begin(), p.end());
        }
        // The total length is filled in last, when the parts are known: low byte in 2, high byte
        // in 3.
        d[2] = (uint8_t)d.size();
        d[3] = (uint8_t)(d.size() >> 8);
        return d;
    };
    auto iface = [](uint8_t n, uint8_t cls, uint8_t sub, uint8_t proto) {
        return std::vector<uint8_t>{9, 4, n, 0, 2, cls, sub, proto, 0};
    };
    // Type 2 is bulk and 3 is interrupt. The row "no OUT endpoint" uses 3 for address 0x02, so an
    // endpoint in that direction exists but is not a bulk one.
    auto ep = [](uint8_t address, uint8_t type) {
        return std::vector<uint8_t>{7, 5, address, type, 64, 0, 0};
    };
    struct row {
        const char *what;
        std::vector<uint8_t> d;
        bool found;
        msc_interface want;
    };
    // The failing rows each break one thing: the class, the protocol (0x50 is bulk-only), an
    // endpoint's type, a descriptor of 7 bytes cut after 3, a length of 0 that would hold a
    // careless walk in place, and a descriptor that is not a configuration.
    std::vector<row> rows = {
        {"drive alone", config({iface(0, 8, 6, 0x50), ep(0x81, 2), ep(0x02, 2)}), true, {0, 0x81, 0x02}},
        {"after a serial port",
         config({iface(0, 2, 2, 1), ep(0x83, 3), iface(1, 10, 0, 0), ep(0x84, 2), ep(0x05, 2),
                 iface(2, 8, 6, 0x50), ep(0x06, 2), ep(0x87, 2)}),
         true,
         {2, 0x87, 0x06}},
        {"bulk pair of another class only", config({iface(0, 10, 0, 0), ep(0x81, 2), ep(0x02, 2)}), false, {}},
        {"not bulk-only", config({iface(0, 8, 6, 0x62), ep(0x81, 2), ep(0x02, 2)}), false, {}},
        {"no OUT endpoint", config({iface(0, 8, 6, 0x50), ep(0x81, 2), ep(0x02, 3)}), false, {}},
        {"truncated descriptor", config({iface(0, 8, 6, 0x50), {7, 5, 0x81}}), false, {}},
        {"zero-length descriptor", config({iface(0, 8, 6, 0x50), {0, 5}, ep(0x81, 2), ep(0x02, 2)}), false, {}},
        {"not a configuration", {18, 1, 0, 2}, false, {}},
    };
    for (const row &r : rows) {
        // Filled with 0xEE so that a field the search did not set cannot match by luck, for
        // instance interface number 0.
        msc_interface got{0xEE, 0xEE, 0xEE};
        EXPECT_EQ(sim::usb_host::find_msc_interface(r.d, &got), r.found) << r.what;
        if (r.found) {
            EXPECT_EQ(got.number, r.want.number) << r.what;
            EXPECT_EQ(got.in, r.want.in) << r.what;
            EXPECT_EQ(got.out, r.want.out) << r.what;
        }
    }
}

// ---------------------------------------------------------------------------
// The mirror.

class Mirror : public Drive {
protected:
    void SetUp() override {
        Drive::SetUp();
        client = std::make_unique<msc_client>(drive_iface);
        m = std::make_unique<sim::usb_sync::mirror>([this](const std::string &line) {
            std::lock_guard lock(messages_mutex);
            messages.push_back(line);
        });
        // A short quiet period keeps the tests fast, as settle() is called after nearly each
        // change.
        m->set_quiet_period(std::chrono::milliseconds(50));
    }
    // Kept out of SetUp so that a test can format the drive and fill the folder first. What is in
    // the folder at this point reaches the drive through the full copy, later changes through
    // events.
    void start() {
        std::string error;
        ASSERT_TRUE(m->open(w.dir, &error)) << error;
        m->set_drive(client.get());
    }
    // Applies every change made so far; the events are queued by the time
    // the test's own calls return.
    bool settle() {
        // The second step picks up what the first left over or caused. Its call stands before "&&
        // ok" so that it runs even when the first step failed, and both must succeed.
        bool ok = m->step(std::chrono::milliseconds(0));
        return m->step(std::chrono::milliseconds(0)) && ok;
    }
    std::string said() {
        std::lock_guard lock(messages_mutex);
        std::string all;
        for (const std::string &s : messages) {
            all += s + "\n";
        }
        return all;
    }
    std::string local(const std::string &rel) {
        return w.dir + "/" + rel;
    }

    Workspace w;
    // Declared before m and so destroyed after it, because the mirror is given a raw pointer to
    // this client.
    std::unique_ptr<msc_client> client;
    std::unique_ptr<sim::usb_sync::mirror> m;
    std::mutex messages_mutex;
    std::vector<std::string> messages;
};

TEST_F(Mirror, FullCopyThenEveryKindOfChange) {
    // One file the folder lacks, which must survive, and one it also has, which must be replaced.
    format_drive(w, {{"/keep.txt", "on the drive only\n"}, {"/code.py", "print('old')\n"}});
    // 307217 bytes fill 600 sectors and 17 bytes of another, so the file spans many clusters and
    // ends inside a sector.
    std::string big = pattern(300 * 1024 + 17, 5);
    write_file(local("code.py"), "print('one')\n");
    fs::create_directories(local("lib/sub"));
    write_file(local("lib/a.py"), "A = 1\n");
    write_file(local("lib/sub/big.bin"), big);
    write_file(local("empty.txt"), "");
    start();
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.on_drive("/code.py"), "print('one')\n");
    EXPECT_EQ(w.on_drive("/lib/a.py"), "A = 1\n");
    EXPECT_EQ(w.on_drive("/lib/sub/big.bin"), big);
    EXPECT_EQ(w.on_drive("/empty.txt"), "");
    EXPECT_EQ(w.on_drive("/keep.txt"), "on the drive only\n"); // not in DIR: left alone
    EXPECT_TRUE(w.consistent());

    // An editor's save in place (truncate and write), and one by rename.
    write_file(local("code.py"), "print('two')\n");
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.on_drive("/code.py"), "print('two')\n");
    // The content arrives under a scratch name and reaches code.py by the rename alone, so the
    // mirror has to treat a rename onto an existing file as a change of its content.
    write_file(local(".code.py.tmp1"), "print('three')\n");
    fs::rename(local(".code.py.tmp1"), local("code.py"));
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.on_drive("/code.py"), "print('three')\n");

    // Create, rename, delete, a new folder with a file, a folder moved in
    // from outside DIR and one moved out.
    write_file(local("new.py"), "x = 2\n");
    // Created and renamed before the mirror looks, so the first name is already gone when its
    // event is handled. This must not count as an error.
    fs::rename(local("new.py"), local("renamed.py"));
    fs::remove(local("lib/a.py"));
    // The folder and its file both exist before the mirror's next step, so it cannot rely on
    // having watched the folder when the file was made.
    fs::create_directory(local("fresh"));
    write_file(local("fresh/f.txt"), "fresh\n");
    fs::create_directories(w.root + "/outside/moved/deep");
    write_file(w.root + "/outside/moved/deep/m.txt", "moved in\n");
    // The tree moves in with a single rename, with no event for the files inside it, so the mirror
    // has to walk it.
    fs::rename(w.root + "/outside/moved", local("moved"));
    fs::rename(local("lib/sub"), w.root + "/outside/sub");
    ASSERT_TRUE(settle()) << said();

    // /lib/ stays as an empty folder, since a.py was removed and sub moved out but lib itself is
    // still in the mirrored folder.
    std::set<std::string> want = {"/keep.txt",  "/code.py",      "/empty.txt",     "/renamed.py",
                                  "/lib/",      "/fresh/",       "/fresh/f.txt",   "/moved/",
                                  "/moved/deep/", "/moved/deep/m.txt"};
    EXPECT_EQ(w.listing(), want);
    EXPECT_EQ(w.on_drive("/renamed.py"), "x = 2\n");
    EXPECT_EQ(w.on_drive("/fresh/f.txt"), "fresh\n");
    EXPECT_EQ(w.on_drive("/moved/deep/m.txt"), "moved in\n");
    EXPECT_TRUE(w.consistent());

    // The folder that left DIR is no longer watched: changes there stay there.
    write_file(w.root + "/outside/sub/later.txt", "not mirrored\n");
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.listing(), want);
    EXPECT_EQ(m->count().errors, 0u) << said();
}

TEST_F(Mirror, UnchangedFilesAreNotWrittenAgain) {
    format_drive(w);
    write_file(local("code.py"), "print(1)\n");
    fs::create_directory(local("lib"));
    write_file(local("lib/m.py"), pattern(5000, 1));
    start();
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(m->count().files_written, 2u);

    // The board restarts: a new mirror over the same folder and drive.
    unsigned written = sectors_written;
    // No message function is given, so a mirror must also work without one.
    sim::usb_sync::mirror again(nullptr);
    std::string error;
    ASSERT_TRUE(again.open(w.dir, &error)) << error;
    again.set_drive(client.get());
    ASSERT_TRUE(again.apply_due());
    // The full copy compares first and writes only what differs, so both files are counted as
    // unchanged.
    EXPECT_EQ(again.count().files_written, 0u);
    EXPECT_EQ(again.count().files_unchanged, 2u);
    EXPECT_EQ(sectors_written, written) << "a full copy of an unchanged folder wrote to the drive";

    // Saving a file with the same content writes nothing either.
    write_file(local("code.py"), "print(1)\n");
    ASSERT_TRUE(settle());
    // Checked by sectors and not by the file counter, so a rewritten directory entry or timestamp
    // would show as well.
    EXPECT_EQ(sectors_written, written);
}

TEST_F(Mirror, WriteProtectedDriveKeepsChangesUntilWritable) {
    format_drive(w);
    write_file(local("code.py"), "print('first')\n");
    start();
    ASSERT_TRUE(settle()) << said();

    disk_status = DISK_STATUS_WR_PROTECT;
    unsigned written = sectors_written;
    write_file(local("code.py"), "print('second')\n");
    write_file(local("data.txt"), "kept\n");
    // False says that changes are still owed to the drive, not that they are lost; waiting() tells
    // the same between steps.
    EXPECT_FALSE(settle());
    EXPECT_TRUE(m->waiting());
    EXPECT_EQ(sectors_written, written);
    std::string text = said();
    EXPECT_NE(text.find("corvane: --sync: the drive is write-protected"), std::string::npos) << text;
    EXPECT_EQ(w.on_drive("/code.py"), "print('first')\n");
    // Asking again does not repeat the message.
    EXPECT_FALSE(m->apply_due());
    EXPECT_EQ(said(), text);

    // The drive becomes writable (the board's program gave it back).
    disk_status = DISK_STATUS_OK;
    // No file has changed since the refusal, so this succeeds only if the mirror kept both pending
    // changes itself.
    EXPECT_TRUE(m->apply_due()) << said();
    EXPECT_FALSE(m->waiting());
    EXPECT_EQ(w.on_drive("/code.py"), "print('second')\n");
    EXPECT_EQ(w.on_drive("/data.txt"), "kept\n");
    EXPECT_NE(said().find("the drive is writable again"), std::string::npos) << said();
    // The local file must be as it was, because copying goes from the folder to the drive and
    // never back.
    EXPECT_EQ(read_file(local("data.txt")), "kept\n");
    EXPECT_TRUE(w.consistent());
}

TEST_F(Mirror, FullCopyWaitsForAProtectedDrive) {
    format_drive(w);
    write_file(local("code.py"), "print('waited')\n");
    disk_status = DISK_STATUS_WR_PROTECT;
    start();
    // Here the protection is met by the very first full copy, not by a later event, and the copy
    // must stay due in the same way.
    EXPECT_FALSE(settle());
    EXPECT_EQ(w.on_drive("/code.py"), "<missing>");
    disk_status = DISK_STATUS_OK;
    EXPECT_TRUE(m->apply_due()) << said();
    EXPECT_EQ(w.on_drive("/code.py"), "print('waited')\n");
}

TEST_F(Mirror, PathsNeverLeaveTheFolderOrTheDrive) {
    format_drive(w);
    write_file(w.root + "/outside/secret.txt", "secret\n");
    fs::create_directory(w.root + "/outside/folder");
    write_file(w.root + "/outside/folder/x.txt", "x\n");
    write_file(local("real.txt"), "real\n");
    fs::create_directory(local("inner"));
    write_file(local("inner/i.txt"), "inner\n");
    fs::create_symlink(w.root + "/outside/secret.txt", local("link_out.txt"));
    // A relative link that climbs out of the folder has to be judged by where it ends, just as the
    // absolute one above.
    fs::create_symlink("../outside/secret.txt", local("relative_out.txt"));
    fs::create_symlink(w.root + "/outside/folder", local("folder_out"));
    fs::create_symlink("real.txt", local("link_in.txt"));
    // A link to a folder is refused even when its target is inside, while link_in.txt, which
    // points to a file inside, is copied as an ordinary file with the target's content.
    fs::create_symlink("inner", local("folder_in"));
    // Names FAT cannot hold, and editors' scratch files.
    write_file(local("what?.py"), "?\n");
    write_file(local(".code.py.swp"), "swap\n");
    write_file(local("code.py~"), "backup\n");
    start();
    ASSERT_TRUE(settle()) << said();
    // The three outward links, the linked folder, the name with "?" and the two scratch files must
    // all be absent.
    std::set<std::string> want = {"/real.txt", "/inner/", "/inner/i.txt", "/link_in.txt"};
    EXPECT_EQ(w.listing(), want) << said();
    EXPECT_EQ(w.on_drive("/link_in.txt"), "real\n");
    std::string text = said();
    EXPECT_NE(text.find("link_out.txt is a link to somewhere outside the folder"), std::string::npos) << text;
    EXPECT_NE(text.find("folder_in is a link to something that is not a file"), std::string::npos) << text;
    EXPECT_NE(text.find("what?.py to the drive: its name is not valid on the drive"), std::string::npos)
        << text;

    // A link made later, and a change behind it, still copy nothing.
    fs::create_symlink(w.root + "/outside", local("later_out"));
    write_file(w.root + "/outside/secret.txt", "changed\n");
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.listing(), want);
    EXPECT_TRUE(w.consistent());
}

TEST_F(Mirror, WritesOfTheBoardBetweenBatchesAreKept) {
    format_drive(w);
    write_file(local("code.py"), "print(1)\n");
    start();
    ASSERT_TRUE(settle()) << said();
    // The board's program writes files (it has the drive in between), some
    // large enough to take clusters the mirror's last view had free.
    std::string log = pattern(40 * 1024, 7);
    w.board_writes("/log.bin", log);
    w.board_writes("/code.py", "print('the board wrote this')\n");
    // 20 KiB need free clusters. A mirror that trusted its view of the FAT from before the board's
    // writes could place them on top of log.bin, which the comparisons and the file system check
    // would reveal.
    write_file(local("other.py"), pattern(20 * 1024, 8));
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.on_drive("/log.bin"), log);
    EXPECT_EQ(w.on_drive("/other.py"), pattern(20 * 1024, 8));
    // The mirror did not touch what DIR did not change.
    EXPECT_EQ(w.on_drive("/code.py"), "print('the board wrote this')\n");
    EXPECT_TRUE(w.consistent());
}

TEST_F(Mirror, AFolderMovedAwayLeavesTheDriveAsItWas) {
    format_drive(w);
    fs::create_directory(local("sub"));
    write_file(local("a.py"), "a\n");
    write_file(local("sub/b.py"), "b\n");
    start();
    ASSERT_TRUE(settle()) << said();
    std::string elsewhere = w.root + "/elsewhere";
    // The mirrored folder itself moves, not something in it. Any watches follow the moved folder,
    // so the edits made next could still raise events, and these must neither change nor delete
    // anything on the drive.
    fs::rename(w.dir, elsewhere);
    write_file(elsewhere + "/sub/b.py", "changed after the move\n");
    fs::remove(elsewhere + "/a.py");
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.listing(), (std::set<std::string>{"/a.py", "/sub/", "/sub/b.py"}));
    EXPECT_EQ(w.on_drive("/sub/b.py"), "b\n");
    EXPECT_NE(said().find(w.dir + " has gone"), std::string::npos) << said();
    // Nor does a new drive bring a full copy of a folder that is not there.
    m->set_drive(client.get());
    // True with nothing copied: a vanished folder is no pending work, and its absence must not be
    // read as an empty folder whose files were deleted.
    EXPECT_TRUE(m->apply_due());
    EXPECT_EQ(w.listing(), (std::set<std::string>{"/a.py", "/sub/", "/sub/b.py"}));
}

TEST_F(Mirror, AFileReplacedByAFolderAndBack) {
    format_drive(w);
    write_file(local("thing"), "a file\n");
    start();
    ASSERT_TRUE(settle()) << said();
    fs::remove(local("thing"));
    // The name stays while its kind changes, all before the next step. The drive's old file has to
    // go before a folder of the same name can be made there.
    fs::create_directory(local("thing"));
    write_file(local("thing/inside.txt"), "inside\n");
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.listing(), (std::set<std::string>{"/thing/", "/thing/inside.txt"}));
    // The reverse case: the drive's folder still holds inside.txt and must be emptied and removed
    // before the file can take its name.
    fs::remove_all(local("thing"));
    write_file(local("thing"), "a file again\n");
    ASSERT_TRUE(settle()) << said();
    EXPECT_EQ(w.listing(), (std::set<std::string>{"/thing"}));
    EXPECT_EQ(w.on_drive("/thing"), "a file again\n");
    EXPECT_TRUE(w.consistent());
}

} // namespace
