// Block devices behind FAT mounts: a native device is a set of C functions
// stored in the record's slots; a Python device is bound methods whose call
// arguments are written into the slots that follow them, so a block
// operation allocates nothing but the buffer view.
#include "extmod/vfs.h"

#include "py/objarray.h"
#include "py/runtime.h"

namespace {

constexpr int KU_EINVAL_NEG = -22;
constexpr int KU_EROFS_NEG = -30;

// None or 0 is success, a negative integer is the error itself and any
// other answer is an invalid value.
int blockdev_result(ku_obj_t ret) {
    if (ret == ku_const_none) {
        return 0;
    }
    ku_int_t n = ku_obj_get_int(ret);
    if (n > 0) {
        return KU_EINVAL_NEG;
    }
    return static_cast<int>(n);
}

int call_blocks(ku_obj_t *method, size_t block_num, size_t num_blocks, size_t block_size, uint8_t *buf) {
    method[2] = ku_obj_new_int(static_cast<ku_int_t>(block_num));
    method[3] = ku_obj_new_bytearray_by_ref(num_blocks * block_size, buf);
    return blockdev_result(ku_call_method_n_kw(2, 0, method));
}

} // namespace

void ku_vfs_blockdev_init(ku_vfs_blockdev_t *self, ku_obj_t bdev) {
    ku_load_method(bdev, KU_QSTR_readblocks, self->readblocks);
    ku_load_method_maybe(bdev, KU_QSTR_writeblocks, self->writeblocks);
    ku_load_method_maybe(bdev, KU_QSTR_ioctl, self->u.ioctl);
    if (self->u.ioctl[0] != KU_OBJ_VOID) {
        self->flags |= BLOCKDEV_HAVE_IOCTL;
    } else {
        // A device without ioctl answers the two questions that matter.
        ku_load_method_maybe(bdev, KU_QSTR_sync, self->u.old.sync);
        ku_load_method(bdev, KU_QSTR_count, self->u.old.count);
    }
}

int ku_vfs_blockdev_read(ku_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (self->flags & BLOCKDEV_NATIVE) {
        auto f = reinterpret_cast<ku_vfs_native_read_t>(self->readblocks[2]);
        return f(self->readblocks[1], buf, block_num, num_blocks) == 0 ? 0 : -5;
    }
    return call_blocks(self->readblocks, block_num, num_blocks, self->block_size, buf);
}

int ku_vfs_blockdev_write(ku_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (self->writeblocks[0] == KU_OBJ_VOID) {
        return KU_EROFS_NEG;
    }
    if (self->flags & BLOCKDEV_NATIVE) {
        auto f = reinterpret_cast<ku_vfs_native_write_t>(self->writeblocks[2]);
        return f(self->writeblocks[1], buf, block_num, num_blocks) == 0 ? 0 : -5;
    }
    // The view is only read by the device's writeblocks.
    return call_blocks(self->writeblocks, block_num, num_blocks, self->block_size, const_cast<uint8_t *>(buf));
}

ku_obj_t ku_vfs_blockdev_ioctl(ku_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    if (self->flags & BLOCKDEV_HAVE_IOCTL) {
        if (self->flags & BLOCKDEV_NATIVE) {
            auto f = reinterpret_cast<ku_vfs_native_ioctl_t>(self->u.ioctl[2]);
            ku_uint_t out = 0;
            if (!f(self->u.ioctl[1], cmd, arg, &out)) {
                return ku_const_none;
            }
            return ku_obj_new_int(static_cast<ku_int_t>(out));
        }
        self->u.ioctl[2] = ku_obj_new_int(static_cast<ku_int_t>(cmd));
        self->u.ioctl[3] = ku_obj_new_int(static_cast<ku_int_t>(arg));
        return ku_call_method_n_kw(2, 0, self->u.ioctl);
    }
    switch (cmd) {
    case BLOCKDEV_IOCTL_SYNC:
        if (self->u.old.sync[0] != KU_OBJ_VOID) {
            ku_call_method_n_kw(0, 0, self->u.old.sync);
        }
        break;
    case BLOCKDEV_IOCTL_BLOCK_COUNT:
        return ku_call_method_n_kw(0, 0, self->u.old.count);
    default:
        break;
    }
    return ku_const_none;
}
