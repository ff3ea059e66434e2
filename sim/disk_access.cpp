// The disk-access layer: a list of registered disks, found by name, and the
// calls that forward to a disk's operations. Registration happens at
// bring-up; the list is guarded by a mutex so that the mass-storage thread
// may look disks up while another registers.
#include <zephyr/storage/disk_access.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Allocated once and never deleted, so threads still running while the process exits can lock it.
std::mutex &registry_mutex() {
    static std::mutex *m = new std::mutex;
    return *m;
}

// Head of a singly linked list threaded through each disk's own sim_next. Nothing is copied, so a
// disk_info must stay alive while it is registered.
disk_info *disks = nullptr;

// The caller holds registry_mutex. A null name matches no disk, so the calls below answer it with
// -ENODEV.
disk_info *find_locked(const char *name) {
    for (disk_info *d = disks; d != nullptr; d = d->sim_next) {
        if (name != nullptr && strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}

// The lock covers the search alone and is released before the caller runs a disk operation, so a
// long transfer does not hold up other lookups.
disk_info *find(const char *name) {
    std::lock_guard lock(registry_mutex());
    return find_locked(name);
}

} // namespace

int disk_access_register(struct disk_info *disk) {
    if (disk == nullptr || disk->name == nullptr || disk->ops == nullptr) {
        return -EINVAL;
    }
    std::lock_guard lock(registry_mutex());
    // Uses find_locked because find would lock the same non-recursive mutex again. Check and
    // insert share one lock, so two threads cannot both add a name.
    if (find_locked(disk->name) != nullptr) {
        return -EALREADY;
    }
    disk->sim_next = disks;
    disks = disk;
    return 0;
}

int disk_access_unregister(struct disk_info *disk) {
    if (disk == nullptr) {
        return -EINVAL;
    }
    std::lock_guard lock(registry_mutex());
    // p addresses the link, not the node, so removing the head needs no special case. With C, B, A
    // listed, removing B makes C's sim_next point to A.
    for (disk_info **p = &disks; *p != nullptr; p = &(*p)->sim_next) {
        // Matched by address: a different disk_info with an equal name is not removed.
        if (*p == disk) {
            *p = disk->sim_next;
            disk->sim_next = nullptr;
            return 0;
        }
    }
    return -EINVAL;
}

int disk_access_init(const char *pdrv) {
    disk_info *d = find(pdrv);
    if (d == nullptr) {
        return -ENODEV;
    }
    if (d->refcnt++ > 0) {
        return 0; // initialised once, by the first user
    }
    return d->ops->init != nullptr ? d->ops->init(d) : 0;
}

int disk_access_status(const char *pdrv) {
    disk_info *d = find(pdrv);
    if (d == nullptr) {
        return -ENODEV;
    }
    // Without a status operation the disk reports itself uninitialised, not -ENOTSUP.
    return d->ops->status != nullptr ? d->ops->status(d) : DISK_STATUS_UNINIT;
}

int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector,
                     uint32_t num_sector) {
    disk_info *d = find(pdrv);
    if (d == nullptr) {
        return -ENODEV;
    }
    // Sector numbers pass through unchecked; range checks are left to the disk's operation.
    return d->ops->read != nullptr ? d->ops->read(d, data_buf, start_sector, num_sector) : -ENOTSUP;
}

int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector,
                      uint32_t num_sector) {
    disk_info *d = find(pdrv);
    if (d == nullptr) {
        return -ENODEV;
    }
    return d->ops->write != nullptr ? d->ops->write(d, data_buf, start_sector, num_sector)
                                    : -ENOTSUP;
}

int disk_access_erase(const char *pdrv, uint32_t start_sector, uint32_t num_sector) {
    disk_info *d = find(pdrv);
    if (d == nullptr) {
        return -ENODEV;
    }
    return d->ops->erase != nullptr ? d->ops->erase(d, start_sector, num_sector) : -ENOTSUP;
}

int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buff) {
    disk_info *d = find(pdrv);
    if (d == nullptr) {
        return -ENODEV;
    }
    return d->ops->ioctl != nullptr ? d->ops->ioctl(d, cmd, buff) : -ENOTSUP;
}
