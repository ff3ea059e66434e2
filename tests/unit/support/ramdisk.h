// A RAM disk of 512-byte sectors behind a FAT mount, for tests of the FAT
// library and the layers above it. Sectors are kept sparsely (a sector that
// was never written, or was written all zero, reads as zeros), so a disk of
// gigabytes costs only what is written. The mount's block device is a
// native device whose functions are the ones below; faults can be injected.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <unordered_map>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"

struct ramdisk_t {
    uint32_t sectors = 0;
    std::unordered_map<uint32_t, std::array<uint8_t, 512>> data;
    bool fail_reads = false;
    uint32_t fail_reads_from = 0; // with fail_reads: sectors at or above fail
    bool fail_init = false;
    unsigned writes = 0; // sectors written

    void read_sector(uint32_t s, uint8_t *dest) const {
        auto it = data.find(s);
        if (it == data.end()) {
            std::memset(dest, 0, 512);
        } else {
            std::memcpy(dest, it->second.data(), 512);
        }
    }
    void write_sector(uint32_t s, const uint8_t *src) {
        static const uint8_t zero[512] = {};
        if (std::memcmp(src, zero, 512) == 0) {
            data.erase(s);
        } else {
            std::memcpy(data[s].data(), src, 512);
        }
    }
    std::array<uint8_t, 512> sector(uint32_t s) const {
        std::array<uint8_t, 512> out;
        read_sector(s, out.data());
        return out;
    }

    // The whole disk as an image file (sparse where the disk is).
    bool dump(const std::string &path, uint32_t first = 0, uint32_t count = 0) const {
        if (count == 0) {
            count = sectors - first;
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            return false;
        }
        bool ok = ::ftruncate(fd, static_cast<off_t>(count) * 512) == 0;
        for (const auto &[s, bytes] : data) {
            if (s >= first && s < first + count) {
                ok = ok && ::pwrite(fd, bytes.data(), 512, static_cast<off_t>(s - first) * 512) == 512;
            }
        }
        ::close(fd);
        return ok;
    }
    // Replaces the disk by an image file; the sector count becomes the
    // file's unless [at] places the file inside a disk of [total] sectors.
    bool load(const std::string &path, uint32_t at = 0, uint32_t total = 0) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) {
            return false;
        }
        if (at == 0) {
            data.clear();
        }
        uint8_t buf[512];
        uint32_t s = 0;
        size_t n;
        while ((n = std::fread(buf, 1, 512, f)) > 0) {
            std::memset(buf + n, 0, 512 - n);
            write_sector(at + s++, buf);
        }
        std::fclose(f);
        sectors = total ? total : at + s;
        return true;
    }

    static ku_uint_t native_read(ku_obj_t self, uint8_t *dest, uint32_t block, uint32_t count) {
        auto *d = static_cast<ramdisk_t *>(self);
        for (uint32_t i = 0; i < count; i++) {
            uint32_t s = block + i;
            if (s >= d->sectors || (d->fail_reads && s >= d->fail_reads_from)) {
                return 1;
            }
            d->read_sector(s, dest + i * 512);
        }
        return 0;
    }
    static ku_uint_t native_write(ku_obj_t self, const uint8_t *src, uint32_t block, uint32_t count) {
        auto *d = static_cast<ramdisk_t *>(self);
        for (uint32_t i = 0; i < count; i++) {
            if (block + i >= d->sectors) {
                return 1;
            }
            d->write_sector(block + i, src + i * 512);
            d->writes++;
        }
        return 0;
    }
    static bool native_ioctl(ku_obj_t self, uint32_t cmd, uint32_t, ku_uint_t *out) {
        auto *d = static_cast<ramdisk_t *>(self);
        switch (cmd) {
        case BLOCKDEV_IOCTL_INIT:
            *out = d->fail_init ? 1 : 0;
            return true;
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            *out = 0;
            return true;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = d->sectors;
            return true;
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        default:
            return false;
        }
    }
};

// A FAT mount over a RAM disk: [part] is the FAT volume's partition
// number, [writable] false leaves the device without writeblocks.
inline void ramdisk_attach(fs_user_mount_t *m, ramdisk_t *d, uint8_t part = 0, bool writable = true) {
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    m->blockdev.flags = BLOCKDEV_NATIVE | BLOCKDEV_HAVE_IOCTL;
    m->blockdev.block_size = 512;
    ku_obj_t dev = static_cast<ku_obj_t>(d);
    m->blockdev.readblocks[0] = m->blockdev.readblocks[1] = dev;
    m->blockdev.readblocks[2] = reinterpret_cast<ku_obj_t>(&ramdisk_t::native_read);
    if (writable) {
        m->blockdev.writeblocks[0] = m->blockdev.writeblocks[1] = dev;
        m->blockdev.writeblocks[2] = reinterpret_cast<ku_obj_t>(&ramdisk_t::native_write);
    }
    m->blockdev.u.ioctl[0] = m->blockdev.u.ioctl[1] = dev;
    m->blockdev.u.ioctl[2] = reinterpret_cast<ku_obj_t>(&ramdisk_t::native_ioctl);
    m->fatfs.drv = m;
    m->fatfs.part = part;
}
