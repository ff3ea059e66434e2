// Stand-in until the storage issue lands: no filesystem is mounted, so every
// path is missing and there is nothing to unmount.
#include "extmod/vfs.h"

#include "py/state.h"

ku_import_stat_t ku_vfs_import_stat(const char *) {
    return KU_IMPORT_STAT_NO_EXIST;
}

void ku_vfs_umount_mount(ku_vfs_mount_t *mount) {
    ku_vfs_mount_t **link = &KU_STATE_VM(vfs_mount_table);
    while (*link != nullptr) {
        if (*link == mount) {
            *link = mount->next;
            return;
        }
        link = &(*link)->next;
    }
}
