// The --sync mirror: DIR watched with inotify, the board's drive mounted on
// the host side with the firmware's FAT library over the SCSI client, and
// each change in DIR applied to the drive as whole-file writes.
//
// Paths: every path the mirror touches is built from DIR and a relative
// path whose parts are names inotify or the folder listing gave (never
// "." or ".."); a watch whose folder left DIR is dropped before its events
// can name anything. Links are followed only to a file that is itself
// inside DIR; a link to a folder is not followed (it could loop or lead
// out).
#include "sim/usb_sync.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "extmod/vfs_fat.h"
#include "sim/usb.h"
#include "sim/usb_host_builtin.h"

namespace sim::usb_sync {

namespace {

using namespace std::chrono_literals;
using usb_host::scsi_status;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t watch_mask = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// A burst that never goes quiet is applied after this long all the same.
constexpr auto longest_gather = 2000ms;
// How often a waiting mirror asks whether the drive is writable again.
constexpr auto retry_period = 2000ms;

// Files that editors keep beside the one being edited while it is open:
// copying them would restart the program at every keystroke's autosave.
bool editor_scratch(const std::string &name) {
    size_t n = name.size();
    if (n == 0) {
        return false;
    }
    if (name.back() == '~' || name == "4913" || name.starts_with(".#") ||
        (name.front() == '#' && name.back() == '#' && n > 1)) {
        return true;
    }
    // vim's swap files: .NAME.swp, .swo, .swx, ...
    return name.front() == '.' && n > 4 && name.compare(n - 4, 3, ".sw") == 0;
}

bool valid_part(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string join(const std::string &rel, const std::string &name) {
    return rel.empty() ? name : rel + "/" + name;
}

std::string parent_of(const std::string &rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string name_of(const std::string &rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// [rel] is inside or equal to [folder].
bool under(const std::string &rel, const std::string &folder) {
    return folder.empty() || rel == folder || (rel.size() > folder.size() && rel.starts_with(folder) &&
                                               rel[folder.size()] == '/');
}

const char *fat_reason(FRESULT r) {
    switch (r) {
    case FR_INVALID_NAME:
        return "its name is not valid on the drive";
    case FR_DENIED:
        return "the drive is full";
    case FR_DISK_ERR:
        return "the drive reported an error";
    case FR_NO_PATH:
        return "its folder could not be made";
    case FR_EXIST:
        return "a file of that name is in the way";
    default:
        return "the drive's filesystem refused it";
    }
}

} // namespace

struct mirror::state {
    message_sink sink;
    std::string root; // DIR, absolute and without links
    int fd = -1;      // inotify
    std::map<int, std::string> watches; // watch -> folder relative to DIR
    std::set<std::string> due;          // paths to make on the drive as they are in DIR
    bool full_due = false;
    bool gone = false; // DIR was removed or moved
    std::chrono::milliseconds quiet = 100ms;
    counters count;

    usb_host::msc_client *drive = nullptr;
    uint32_t blocks = 0;
    bool protect = false;       // the drive reported write protection
    bool said_protect = false;  // the message about it has been given
    bool lost = false;          // the last transfer found no device
    bool data_protect = false;  // a write came back with the data-protect sense
    fs_user_mount_t mount;

    void say(const std::string &text) {
        if (sink) {
            sink("corvane: --sync: " + text);
        }
    }

    // --- watches -----------------------------------------------------------

    void watch_folder(const std::string &rel) {
        std::string path = root + (rel.empty() ? "" : "/" + rel);
        int wd = inotify_add_watch(fd, path.c_str(), watch_mask);
        if (wd < 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                say("cannot watch " + path + ": " + strerror(errno));
            }
            return;
        }
        watches[wd] = rel;
    }

    // Forgets the watches of [rel] and below (the folder left DIR or went).
    void unwatch(const std::string &rel) {
        for (auto it = watches.begin(); it != watches.end();) {
            if (!rel.empty() && under(it->second, rel)) {
                inotify_rm_watch(fd, it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void watch_tree(const std::string &rel) {
        watch_folder(rel);
        std::error_code ec;
        std::filesystem::directory_iterator it(root + (rel.empty() ? "" : "/" + rel), ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (valid_part(name) && it->symlink_status(ec).type() == std::filesystem::file_type::directory) {
                watch_tree(join(rel, name));
            }
        }
    }

    // Reads what inotify has; true when anything arrived.
    bool read_events() {
        alignas(inotify_event) char buf[16 * 1024];
        bool any = false;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            any = true;
            for (char *p = buf; p < buf + n;) {
                auto *ev = reinterpret_cast<inotify_event *>(p);
                p += sizeof(inotify_event) + ev->len;
                event(*ev);
            }
        }
        return any;
    }

    void event(const inotify_event &ev) {
        if (gone) {
            return;
        }
        if (ev.mask & IN_Q_OVERFLOW) {
            full_due = true;
            return;
        }
        auto w = watches.find(ev.wd);
        if (w == watches.end()) {
            return; // a watch already dropped
        }
        std::string folder = w->second;
        if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (folder.empty()) {
                // DIR itself was removed or moved away: what is left of it
                // no longer stands for the drive, so nothing more is done.
                if (!gone) {
                    say(root + " has gone: nothing more is copied");
                }
                gone = true;
                for (const auto &[wd, rel] : watches) {
                    inotify_rm_watch(fd, wd);
                }
                watches.clear();
                due.clear();
                full_due = false;
            } else {
                unwatch(folder);
                due.insert(folder);
            }
            return;
        }
        if (ev.len == 0) {
            return;
        }
        std::string name(ev.name);
        if (!valid_part(name)) {
            return;
        }
        std::string rel = join(folder, name);
        if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_MOVED_FROM | IN_DELETE))) {
            unwatch(rel);
        }
        due.insert(rel);
    }

    // --- the drive's block device --------------------------------------------

    static ku_uint_t disk_read(ku_obj_t self, uint8_t *dest, uint32_t block, uint32_t count) {
        auto *s = static_cast<state *>(self);
        if (s->drive == nullptr) {
            return 1;
        }
        scsi_status r = s->drive->read(block, count, dest);
        s->lost = s->lost || r == scsi_status::no_device;
        return r == scsi_status::good ? 0 : 1;
    }

    static ku_uint_t disk_write(ku_obj_t self, const uint8_t *src, uint32_t block, uint32_t count) {
        auto *s = static_cast<state *>(self);
        if (s->drive == nullptr) {
            return 1;
        }
        scsi_status r = s->drive->write(block, count, src);
        s->lost = s->lost || r == scsi_status::no_device;
        if (r == scsi_status::check_condition && s->drive->sense().key == usb_host::sense_data_protect) {
            s->data_protect = true;
        }
        return r == scsi_status::good ? 0 : 1;
    }

    static bool disk_ioctl(ku_obj_t self, uint32_t cmd, uint32_t, ku_uint_t *out) {
        auto *s = static_cast<state *>(self);
        switch (cmd) {
        case BLOCKDEV_IOCTL_INIT:
            *out = s->drive != nullptr ? 0 : 1;
            return true;
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            // Each WRITE(10) is complete on the device when its status comes.
            *out = 0;
            return true;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = s->blocks;
            return true;
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        default:
            return false;
        }
    }

    void setup_mount() {
        memset(static_cast<void *>(&mount), 0, sizeof mount);
        ku_vfs_blockdev_t &b = mount.blockdev;
        b.flags = BLOCKDEV_NATIVE | BLOCKDEV_HAVE_IOCTL;
        b.block_size = 512;
        ku_obj_t self = static_cast<ku_obj_t>(this);
        b.readblocks[0] = b.readblocks[1] = self;
        b.readblocks[2] = reinterpret_cast<ku_obj_t>(&state::disk_read);
        b.writeblocks[0] = b.writeblocks[1] = self;
        b.writeblocks[2] = reinterpret_cast<ku_obj_t>(&state::disk_write);
        b.u.ioctl[0] = b.u.ioctl[1] = self;
        b.u.ioctl[2] = reinterpret_cast<ku_obj_t>(&state::disk_ioctl);
        mount.fatfs.drv = &mount;
        mount.fatfs.part = 0; // the first FAT partition behind the boot record
    }

    // The host's side says write-protected exactly when the drive does: the
    // FAT library then refuses to write before any WRITE(10) is sent.
    void set_protect(bool on) {
        protect = on;
        uint16_t both = BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_WRITE_PROTECTED;
        mount.blockdev.flags = (uint16_t)((mount.blockdev.flags & ~both) | (on ? both : 0));
    }

    // Mounts the drive afresh; false when it cannot be used now.
    bool mount_drive() {
        if (drive == nullptr) {
            return false;
        }
        data_protect = false;
        scsi_status r = drive->test_unit_ready();
        uint32_t size = 0;
        if (r == scsi_status::good) {
            r = drive->read_capacity(&blocks, &size);
        }
        bool wp = false;
        if (r == scsi_status::good) {
            r = drive->write_protected(&wp);
        }
        if (r != scsi_status::good) {
            lost = lost || r == scsi_status::no_device;
            if (r == scsi_status::check_condition && drive->sense().key == usb_host::sense_not_ready) {
                say("the drive has no medium yet");
            } else if (!lost) {
                say(std::string("the drive does not answer (") + usb_host::scsi_status_name(r) + ")");
            }
            return false;
        }
        if (size != 512) {
            say("the drive's blocks are " + std::to_string(size) + " bytes, not 512");
            return false;
        }
        set_protect(wp);
        FRESULT fr = f_mount(&mount.fatfs);
        if (fr != FR_OK) {
            say(fr == FR_NO_FILESYSTEM ? "the drive has no FAT filesystem" : "the drive cannot be mounted");
            return false;
        }
        return true;
    }

    void unmount_drive() {
        f_umount(&mount.fatfs);
    }

    // --- changes on the drive -------------------------------------------------

    std::string drive_path(const std::string &rel) const {
        return "/" + rel;
    }

    // A write the drive refused for protection: the change waits.
    bool refused_for_protection(FRESULT fr) {
        if (fr == FR_WRITE_PROTECTED || (fr == FR_DISK_ERR && data_protect)) {
            protect = true;
            return true;
        }
        return false;
    }

    // Removes [rel] (a file, or a folder with everything in it) from the
    // drive. False when it must wait.
    bool remove(const std::string &rel) {
        if (rel.empty()) {
            return true; // the drive's root stays
        }
        std::string path = drive_path(rel);
        FILINFO info;
        FRESULT fr = f_stat(&mount.fatfs, path.c_str(), &info);
        if (fr == FR_NO_FILE || fr == FR_NO_PATH) {
            return true;
        }
        if (fr != FR_OK) {
            return !refused_for_protection(fr);
        }
        if (info.fattrib & AM_DIR) {
            std::vector<std::string> names;
            DIR dir;
            if (f_opendir(&mount.fatfs, &dir, path.c_str()) == FR_OK) {
                while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0) {
                    names.emplace_back(info.fname);
                }
                f_closedir(&dir);
            }
            for (const std::string &n : names) {
                if (!remove(join(rel, n))) {
                    return false;
                }
            }
        }
        fr = f_unlink(&mount.fatfs, path.c_str());
        if (fr == FR_OK) {
            count.removed++;
            return true;
        }
        if (refused_for_protection(fr)) {
            return false;
        }
        count.errors++;
        say("cannot remove " + path + " from the drive: " + fat_reason(fr));
        return true;
    }

    // Makes the folder [rel] and those on its way. False when it must wait;
    // [made] false when it could not be made for another reason.
    bool make_folder(const std::string &rel, bool *made) {
        *made = true;
        if (rel.empty()) {
            return true;
        }
        std::string path = drive_path(rel);
        FILINFO info;
        FRESULT fr = f_stat(&mount.fatfs, path.c_str(), &info);
        if (fr == FR_OK && (info.fattrib & AM_DIR)) {
            return true;
        }
        if (fr == FR_OK) {
            // A file of the folder's name: DIR has a folder there now.
            if (!remove(rel)) {
                return false;
            }
        } else if (fr == FR_NO_PATH) {
            if (!make_folder(parent_of(rel), made)) {
                return false;
            }
            if (!*made) {
                return true;
            }
        }
        fr = f_mkdir(&mount.fatfs, path.c_str());
        if (fr == FR_OK) {
            count.folders_made++;
            return true;
        }
        if (refused_for_protection(fr)) {
            return false;
        }
        *made = false;
        count.errors++;
        say("cannot make the folder " + path + " on the drive: " + fat_reason(fr));
        return true;
    }

    // The drive's copy of [rel] already holds [content].
    bool same_on_drive(const std::string &path, const std::vector<uint8_t> &content) {
        FIL f;
        if (f_open(&mount.fatfs, &f, path.c_str(), FA_READ) != FR_OK) {
            return false;
        }
        bool same = f_size(&f) == content.size();
        std::vector<uint8_t> buf(std::min<size_t>(content.size(), 64 * 1024));
        size_t at = 0;
        while (same && at < content.size()) {
            UINT got = 0;
            UINT want = (UINT)std::min(buf.size(), content.size() - at);
            if (f_read(&f, buf.data(), want, &got) != FR_OK || got != want ||
                memcmp(buf.data(), content.data() + at, want) != 0) {
                same = false;
            }
            at += want;
        }
        f_close(&f);
        return same;
    }

    // Writes the whole of [content] as the drive's [rel]. False when it must
    // wait.
    bool write_file(const std::string &rel, const std::vector<uint8_t> &content) {
        std::string path = drive_path(rel);
        FILINFO info;
        if (f_stat(&mount.fatfs, path.c_str(), &info) == FR_OK && (info.fattrib & AM_DIR)) {
            if (!remove(rel)) {
                return false;
            }
        } else if (same_on_drive(path, content)) {
            count.files_unchanged++;
            return true;
        }
        bool made = true;
        if (!make_folder(parent_of(rel), &made)) {
            return false;
        }
        if (!made) {
            return true;
        }
        FIL f;
        FRESULT fr = f_open(&mount.fatfs, &f, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (fr == FR_OK) {
            UINT put = 0;
            fr = f_write(&f, content.data(), (UINT)content.size(), &put);
            if (fr == FR_OK && put != content.size()) {
                fr = FR_DENIED; // the drive is full
            }
            FRESULT closed = f_close(&f);
            if (fr == FR_OK) {
                fr = closed;
            }
        }
        if (fr == FR_OK) {
            count.files_written++;
            return true;
        }
        if (refused_for_protection(fr)) {
            return false;
        }
        (fr == FR_INVALID_NAME ? count.skipped : count.errors)++;
        say("cannot copy " + root + "/" + rel + " to the drive: " + fat_reason(fr));
        return true;
    }

    // Makes the drive's [rel] what DIR's [rel] is now. False when it must
    // wait.
    bool reconcile(const std::string &rel) {
        if (!rel.empty() && editor_scratch(name_of(rel))) {
            return true;
        }
        std::string local = root + (rel.empty() ? "" : "/" + rel);
        struct stat st;
        if (lstat(local.c_str(), &st) != 0) {
            return remove(rel);
        }
        if (S_ISLNK(st.st_mode)) {
            char *real = realpath(local.c_str(), nullptr);
            std::string target = real != nullptr ? real : "";
            free(real);
            std::string prefix = root == "/" ? root : root + "/";
            const char *why = nullptr;
            if (target.empty()) {
                why = "nothing";
            } else if (!target.starts_with(prefix)) {
                why = "somewhere outside the folder";
            } else if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                why = "something that is not a file";
            }
            if (why != nullptr) {
                count.skipped++;
                say("not copied: " + local + " is a link to " + why);
                return true;
            }
            return copy_file(rel, target);
        }
        if (S_ISDIR(st.st_mode)) {
            bool made = true;
            if (!make_folder(rel, &made)) {
                return false;
            }
            if (!made) {
                return true;
            }
            watch_folder(rel);
            std::vector<std::string> names;
            std::error_code ec;
            std::filesystem::directory_iterator it(local, ec);
            for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (valid_part(name)) {
                    names.push_back(name);
                }
            }
            for (const std::string &name : names) {
                if (!reconcile(join(rel, name))) {
                    return false;
                }
            }
            return true;
        }
        if (S_ISREG(st.st_mode)) {
            return copy_file(rel, local);
        }
        count.skipped++;
        return true; // sockets, pipes and devices have no content to copy
    }

    bool copy_file(const std::string &rel, const std::string &from) {
        std::ifstream in(from, std::ios::binary);
        if (!in) {
            return remove(rel); // gone since the listing
        }
        std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            count.errors++;
            say("cannot read " + from);
            return true;
        }
        return write_file(rel, content);
    }

    // The full copy if due, then the due paths, parents before children.
    bool apply() {
        if (!full_due && due.empty()) {
            return true;
        }
        if (!mount_drive()) {
            return false;
        }
        bool ok = true;
        if (full_due) {
            ok = reconcile("");
            if (ok) {
                full_due = false;
                due.clear();
            }
        }
        while (ok && !due.empty()) {
            std::string rel = *due.begin();
            ok = reconcile(rel);
            if (ok) {
                due.erase(due.begin());
            }
        }
        unmount_drive();
        if (!ok && protect && !said_protect) {
            said_protect = true;
            say("the drive is write-protected (the board's program may write to its files now); "
                "changes to " + root + " wait until the drive is writable again");
        } else if (ok && said_protect) {
            said_protect = false;
            say("the drive is writable again: the waiting changes are copied");
        }
        return ok;
    }
};

mirror::mirror(message_sink sink) : s_(std::make_unique<state>()) {
    s_->sink = std::move(sink);
    s_->setup_mount();
}

mirror::~mirror() {
    if (s_->fd >= 0) {
        close(s_->fd);
    }
}

bool mirror::open(const std::string &dir, std::string *error) {
    char *real = realpath(dir.c_str(), nullptr);
    struct stat st;
    if (real == nullptr || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = dir + " is not a folder";
        free(real);
        return false;
    }
    s_->root = real;
    free(real);
    s_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s_->fd < 0) {
        *error = std::string("cannot watch ") + dir + ": " + strerror(errno);
        return false;
    }
    s_->watch_tree("");
    s_->full_due = true;
    return true;
}

void mirror::set_drive(usb_host::msc_client *client) {
    s_->drive = client;
    s_->lost = false;
    if (client != nullptr && !s_->gone) {
        s_->full_due = true;
    }
}

bool mirror::step(std::chrono::milliseconds wait) {
    pollfd p{s_->fd, POLLIN, 0};
    if (poll(&p, 1, (int)wait.count()) > 0 && s_->read_events()) {
        // Gather the burst until it goes quiet.
        auto first = clock_type::now();
        while (clock_type::now() - first < longest_gather) {
            p.revents = 0;
            if (poll(&p, 1, (int)s_->quiet.count()) <= 0 || !s_->read_events()) {
                break;
            }
        }
    }
    return s_->apply();
}

bool mirror::apply_due() {
    s_->read_events();
    return s_->apply();
}

bool mirror::waiting() const {
    return s_->full_due || !s_->due.empty();
}

bool mirror::drive_lost() const {
    return s_->lost;
}

const counters &mirror::count() const {
    return s_->count;
}

void mirror::set_quiet_period(std::chrono::milliseconds quiet) {
    s_->quiet = quiet;
}

// ---------------------------------------------------------------------------
// The board's --sync thread.

namespace {

void print_message(const std::string &line) {
    // The console may have the terminal in raw mode.
    fprintf(stderr, "%s%s", line.c_str(), isatty(2) ? "\r\n" : "\n");
}

// The drive as the built-in host found it when it configured the device;
// a new configuration (the board reset, or came back) means a new drive.
[[noreturn]] void run(mirror *m) {
    for (;;) {
        usb_host::storage_interface found;
        uint64_t configuration = 0;
        while (!(usb_host::wait_configured(500ms, &found, &configuration) && found.present)) {
            std::this_thread::sleep_for(200ms); // no device yet, or one without a drive
        }
        usb_host::msc_client client({found.interface, found.bulk_in, found.bulk_out});
        m->set_drive(&client);
        m->apply_due(); // the full copy at once
        while (!m->drive_lost() && usb_host::configuration_count() == configuration) {
            m->step(m->waiting() ? retry_period : 500ms);
        }
        m->set_drive(nullptr);
    }
}

} // namespace

bool start(const std::string &dir, std::string *error) {
    // Never freed: the thread runs until the process ends.
    auto *m = new mirror(print_message);
    if (!m->open(dir, error)) {
        delete m;
        return false;
    }
    std::thread(run, m).detach();
    return true;
}

} // namespace sim::usb_sync
