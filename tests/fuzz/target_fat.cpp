// The FAT fuzz target: one input is a list of patches onto a small FAT12
// volume that our own formatter made, with files, long names and folders
// on it; the patched image is mounted and walked (every folder listed, every
// entry stat'ed, every file read through the fast-seek map and without it),
// changed (write, append, truncate, mkdir, rename, remove, label), mounted
// again and walked again. Every call must return; a crash, a sanitizer
// report or a hang is a finding. Patches keep inputs small and let the
// mutator reach deep: a mutated byte lands in the boot sector, the FAT or a
// directory entry, not in a megabyte of data.
//
// Input: repeated records of (offset: 2 bytes little-endian, length: 1 byte,
// that many bytes), applied in order; a record cut short by the end of the
// input applies what it has. Offsets wrap round the image.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "tests/fuzz/target.h"
#include "tests/unit/support/ramdisk.h"

namespace {

// 64 KiB: small enough to copy for every input, big enough for a FAT12
// volume with a few folders of more than one cluster.
constexpr uint32_t IMAGE_SECTORS = 128;
constexpr size_t IMAGE_BYTES = IMAGE_SECTORS * 512;
// How deep the walk goes: a folder entry that points at an ancestor makes
// the tree infinite, so the walker, like any program's, needs its own bound.
constexpr int WALK_DEPTH_MAX = 6;
constexpr size_t WALK_ENTRIES_MAX = 2000;

fuzz_outcome last_outcome = fuzz_outcome::returned;
std::vector<uint8_t> base_image;

void must(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "fuzz_fat: setting up the base image failed at %s\n", what);
        abort();
    }
}

void put_file(FATFS *fs, const char *path, const std::string &data) {
    FIL f;
    must(f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK, path);
    UINT bw;
    must(f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw) == FR_OK, path);
    must(f_close(&f) == FR_OK, path);
}

// The image every input patches, made once.
void make_base_image() {
    ramdisk_t disk;
    fs_user_mount_t mount;
    disk.sectors = IMAGE_SECTORS;
    ramdisk_attach(&mount, &disk);
    FATFS *fs = &mount.fatfs;
    BYTE work[512];
    must(f_mkfs(fs, FM_ANY | FM_SFD, 512, work, sizeof work) == FR_OK, "mkfs");
    must(f_mount(fs) == FR_OK, "mount");
    must(f_setlabel(fs, "FUZZVOL") == FR_OK, "label");
    must(f_mkdir(fs, "lib") == FR_OK && f_mkdir(fs, "lib/deeper") == FR_OK, "mkdir");
    put_file(fs, "code.py", "print('hello')\n");
    put_file(fs, "A long file name.txt", std::string(1300, 'x'));
    put_file(fs, "lib/deeper/m.py", "x = 1\n");
    for (int i = 0; i < 20; i++) {
        put_file(fs, ("lib/module_number_" + std::to_string(i) + ".py").c_str(), std::string(i * 37, 'a' + i));
    }
    must(f_unlink(fs, "lib/module_number_3.py") == FR_OK, "unlink");
    must(f_umount(fs) == FR_OK, "umount");
    base_image.assign(IMAGE_BYTES, 0);
    for (uint32_t s = 0; s < IMAGE_SECTORS; s++) {
        disk.read_sector(s, base_image.data() + s * 512);
    }
}

void apply_patches(std::vector<uint8_t> &img, const uint8_t *data, size_t size) {
    size_t i = 0;
    while (i + 3 <= size) {
        size_t ofs = (data[i] | data[i + 1] << 8) % img.size();
        size_t len = data[i + 2];
        i += 3;
        for (size_t k = 0; k < len && i < size; k++, i++) {
            img[(ofs + k) % img.size()] = data[i];
        }
    }
}

// Reads the whole file at [path], with or without the fast-seek map.
void read_file(FATFS *fs, const std::string &path, bool fast_seek) {
    FIL f;
    if (f_open(fs, &f, path.c_str(), FA_READ) != FR_OK) {
        return;
    }
    std::vector<DWORD> map;
    if (fast_seek) {
        DWORD probe[2] = {2, 0};
        f.cltbl = probe;
        FRESULT res = f_lseek(&f, CREATE_LINKMAP);
        f.cltbl = nullptr;
        if (res == FR_NOT_ENOUGH_CORE && probe[0] < 4096) {
            map.assign(probe[0], 0);
            map[0] = probe[0];
            f.cltbl = map.data();
            if (f_lseek(&f, CREATE_LINKMAP) != FR_OK) {
                f.cltbl = nullptr;
            }
        }
    }
    char buf[700];
    UINT br;
    // Whatever size its entry claims, a file holds at most every cluster
    // of the volume once: reading more means a walk went round a loop.
    size_t total = 0;
    while (f_read(&f, buf, sizeof buf, &br) == FR_OK && br > 0) {
        total += br;
        if (total > IMAGE_BYTES) {
            fprintf(stderr, "fuzz_fat: %s reads on past the volume\n", path.c_str());
            abort();
        }
    }
    f_lseek(&f, f_size(&f) / 2);
    f_read(&f, buf, sizeof buf, &br);
    f_close(&f);
}

void walk(FATFS *fs, const std::string &path, int depth, size_t *entries) {
    DIR d;
    if (f_opendir(fs, &d, path.c_str()) != FR_OK) {
        return;
    }
    std::vector<std::pair<std::string, bool>> found;
    FILINFO fno;
    while (*entries < WALK_ENTRIES_MAX && f_readdir(&d, &fno) == FR_OK && fno.fname[0] != 0) {
        ++*entries;
        found.emplace_back(path + "/" + fno.fname, (fno.fattrib & AM_DIR) != 0);
    }
    f_closedir(&d);
    for (const auto &[child, is_dir] : found) {
        FILINFO st;
        f_stat(fs, child.c_str(), &st);
        if (is_dir) {
            if (depth < WALK_DEPTH_MAX) {
                walk(fs, child, depth + 1, entries);
            }
        } else {
            read_file(fs, child, false);
            read_file(fs, child, true);
        }
    }
}

void walk_volume(FATFS *fs) {
    size_t entries = 0;
    walk(fs, "", 0, &entries);
    DWORD nfree;
    f_getfree(fs, &nfree);
    char label[12];
    DWORD vsn;
    f_getlabel(fs, label, &vsn);
    if (f_chdir(fs, "lib/deeper") == FR_OK) {
        char cwd[96];
        f_getcwd(fs, cwd, sizeof cwd);
        f_chdir(fs, "/");
    }
}

void write_some(FATFS *fs, const char *path, BYTE mode, size_t n) {
    FIL f;
    if (f_open(fs, &f, path, mode) != FR_OK) {
        return;
    }
    std::string data(n, 'w');
    UINT bw;
    f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
    f_lseek(&f, 3);
    f_truncate(&f);
    f_lseek(&f, f_size(&f) + 600);
    f_write(&f, data.data(), 10, &bw);
    f_close(&f);
}

void change_volume(FATFS *fs) {
    write_some(fs, "new file.txt", FA_WRITE | FA_CREATE_ALWAYS, 1500);
    write_some(fs, "code.py", FA_WRITE | FA_OPEN_APPEND, 700);
    write_some(fs, "A long file name.txt", FA_READ | FA_WRITE | FA_OPEN_EXISTING, 40);
    // Two records writing one file: the second takes it over.
    FIL a, b;
    UINT bw;
    if (f_open(fs, &a, "lib/deeper/m.py", FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
        f_write(&a, "abc", 3, &bw);
        if (f_open(fs, &b, "lib/deeper/m.py", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            f_write(&b, "def", 3, &bw);
            f_close(&b);
        }
        f_write(&a, "ghi", 3, &bw);
        f_close(&a);
    }
    f_mkdir(fs, "lib/new folder");
    f_mkdir(fs, "x");
    f_rename(fs, "x", "lib/new folder/x moved");
    f_rename(fs, "lib/deeper", "lib/new folder/x moved/deeper");
    f_rename(fs, "new file.txt", "lib/module_number_5.py");
    f_unlink(fs, "lib/module_number_7.py");
    f_unlink(fs, "lib/new folder/x moved/deeper/m.py");
    f_unlink(fs, "lib/new folder/x moved/deeper");
    f_setlabel(fs, "CHANGED");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (base_image.empty()) {
        make_base_image();
        if (const char *out = getenv("FUZZ_FAT_BASE_IMAGE")) {
            // For making seeds: the image the patches apply to.
            FILE *f = fopen(out, "wb");
            if (f != nullptr) {
                fwrite(base_image.data(), 1, base_image.size(), f);
                fclose(f);
            }
        }
    }
    std::vector<uint8_t> img = base_image;
    apply_patches(img, data, size);

    ramdisk_t disk;
    disk.sectors = IMAGE_SECTORS;
    for (uint32_t s = 0; s < IMAGE_SECTORS; s++) {
        disk.write_sector(s, img.data() + s * 512);
    }
    fs_user_mount_t mount;
    ramdisk_attach(&mount, &disk);
    FATFS *fs = &mount.fatfs;
    last_outcome = fuzz_outcome::raised;
    if (f_mount(fs) == FR_OK) {
        last_outcome = fuzz_outcome::returned;
        walk_volume(fs);
        change_volume(fs);
        f_umount(fs);
        if (f_mount(fs) == FR_OK) {
            walk_volume(fs);
            f_umount(fs);
        }
    }
    return 0;
}

fuzz_outcome fuzz_last_outcome() {
    return last_outcome;
}
