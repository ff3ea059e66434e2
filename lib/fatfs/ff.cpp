// The FAT library: the volume record, its sector window, the FAT and its
// cluster chains, mounting, and open files. Folders, names and the label
// are in ff_dir.cpp.
//
// Every sector the library itself touches (boot sector, FAT, directory
// entries) passes through the volume's one-sector window `win`; a dirty
// window is written back before another sector is loaded, and a FAT sector
// is written to every FAT copy at that moment, so the copies never differ on
// disk once the window is clean. File data goes through each file's own
// sector buffer instead, or straight between the caller's buffer and the
// disk for whole sectors.
//
// A cluster link read from the FAT is 0 (free), 1 (the lookup itself was
// invalid), 2 .. n_fatent-1 (the next cluster), anything at or above
// n_fatent (end of chain, or a bad cluster), or CLUST_DISK_ERR.
//
// An open file keeps `clust` = the cluster holding byte fptr-1 (the first
// cluster at fptr 0), so a position on a cluster boundary has not yet stepped
// into the next cluster, which may not exist.
#include <cstring>

#include "lib/fatfs/ff_internal.h"

// File flags beside FA_READ/FA_WRITE.
static constexpr BYTE FA_MODIFIED = 0x40; // the directory entry needs updating
static constexpr BYTE FA_DIRTY = 0x80;    // the file's sector buffer differs from the disk
static constexpr DWORD CLUST_EOC = 0xFFFFFFFF;

// Source of the zeros that f_lseek hands to f_write, one sector or less at a time, when a writer
// seeks past the end of its file.
static const BYTE zero_sector[FF_SS] = {};

// ---------------------------------------------------------------------------
// Disk access through the window.

FRESULT ff_write_result(DRESULT r) {
    // Meant for a write that has already failed: RES_OK would come back as FR_DISK_ERR too.
    // Keeping write protection apart from other failures lets callers report a read-only volume as
    // such.
    return r == RES_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
}

// A change that a read-only device refused can never be written: it is
// dropped, so that reading the volume goes on, and the free count, which
// may have counted it, is forgotten.
static FRESULT window_write_failed(FATFS *fs, DRESULT r) {
    // Forgetting winsect as well as wflag makes the next ff_move_window read the sector again, so
    // the refused change does not linger in memory as if it were on the disk. Other errors leave
    // the window alone.
    if (r == RES_WRPRT) {
        fs->wflag = 0;
        fs->winsect = 0xFFFFFFFF;
        fs->free_clst = 0xFFFFFFFF;
    }
    return ff_write_result(r);
}

// Writes the window back if it is dirty and leaves it loaded. When the first write fails for a
// reason other than protection, wflag stays set, so ff_move_window refuses to load another sector
// over the unsaved change and a later call tries again.
FRESULT ff_sync_window(FATFS *fs) {
    if (!fs->wflag) {
        return FR_OK;
    }
    LBA_t sect = fs->winsect;
    DRESULT r = disk_write(fs->drv, fs->win, sect, 1);
    if (r != RES_OK) {
        return window_write_failed(fs, r);
    }
    fs->wflag = 0;
    // The subtraction is unsigned, so a sector before the FAT wraps to a huge number and fails the
    // test just as one behind it does. With fatbase 1, fsize 9 and two FATs, sector 3 gives 2 < 9
    // and is written again at sector 12; with one FAT the loop does not run.
    if (sect - fs->fatbase < fs->fsize) {
        for (UINT n = fs->n_fats; n >= 2; n--) {
            sect += fs->fsize;
            r = disk_write(fs->drv, fs->win, sect, 1);
            if (r != RES_OK) {
                return window_write_failed(fs, r);
            }
        }
    }
    return FR_OK;
}

// Makes `win` hold [sect]. Any pointer into the window means something else after this call, so
// callers take what they need first or move back afterwards. Asking for the sector already loaded
// costs nothing and does not write a dirty window.
FRESULT ff_move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // A failed read may have overwritten part of the buffer, so the window must not pass for
        // its old sector any longer.
        fs->winsect = 0xFFFFFFFF;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Writes the window and the FAT32 free-space record back, then asks the
// disk to finish its writes.
FRESULT ff_sync_fs(FATFS *fs) {
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // Bit 0 of fsi_flag means the free-space record is out of date, and f_mount sets 0x80 when the
    // volume has no usable record. The test is for exactly 1 because later changes turn 0x80 into
    // 0x81, which must not cause a write to fsi_sect.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        res = ff_move_window(fs, fs->fsi_sect);
        if (res != FR_OK) {
            return res;
        }
        ff_st_dword(fs->win + FSI_LEADSIG, FSI_LEADSIG_VALUE);
        ff_st_dword(fs->win + FSI_STRUCSIG, FSI_STRUCSIG_VALUE);
        ff_st_dword(fs->win + FSI_FREE_COUNT, fs->free_clst);
        // The record keeps where to look for a free cluster next; the volume
        // record keeps the last one taken.
        DWORD nxt = 0xFFFFFFFF;
        // With n_fatent 100, a last cluster of 41 is stored as 42, and 99 wraps to 2, the first
        // cluster there is. f_mount subtracts the one again. An unknown last cluster is stored as
        // 0xFFFFFFFF.
        if (fs->last_clst >= 1 && fs->last_clst < fs->n_fatent) {
            nxt = fs->last_clst + 1 < fs->n_fatent ? fs->last_clst + 1 : 2;
        }
        ff_st_dword(fs->win + FSI_NXT_FREE, nxt);
        ff_st_dword(fs->win + FSI_TRAILSIG, FSI_TRAILSIG_VALUE);
        fs->wflag = 1;
        res = ff_sync_window(fs);
        if (res != FR_OK) {
            return res;
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Asks the disk each time instead of remembering the answer, because the right to write can change
// while the volume is mounted and files are open. f_write, f_sync and f_truncate therefore ask
// again, although f_open already did.
FRESULT ff_check_writable(FATFS *fs) {
    DSTATUS st = 0;
    if (disk_ioctl(fs->drv, IOCTL_STATUS, &st) != RES_OK) {
        return FR_NOT_READY;
    }
    return (st & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
}

FRESULT ff_check_mounted(FATFS *fs) {
    return (fs && fs->fs_type) ? FR_OK : FR_NOT_ENABLED;
}

FRESULT ff_check_changeable(FATFS *fs) {
    FRESULT res = ff_check_mounted(fs);
    return res == FR_OK ? ff_check_writable(fs) : res;
}

// Looks up [path] and leaves dp on its directory entry. Callers go on to use dp->dir, so a path
// that was followed successfully but is flagged as having no name of its own is turned into an
// error here.
FRESULT ff_find_entry(FATFS *fs, DIR *dp, const TCHAR *path) {
    dp->obj.fs = fs;
    FRESULT res = ff_follow_path(dp, path);
    if (res == FR_OK && (dp->fn[NSFLAG] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    return res;
}

// An object belongs to one mounting of the volume: f_mount and f_umount both change fs->id, so a
// file opened before either of them no longer matches and is refused. A closed file has a null
// obj.fs and fails in the same way.
FRESULT ff_validate(const FFOBJID *obj) {
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id) {
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}

LBA_t ff_clst2sect(const FATFS *fs, DWORD clst) {
    // Data clusters are numbered from 2. With database 100 and csize 4, cluster 5 starts at 100 +
    // 4 * 3 = 112. Clusters 0 and 1 wrap to huge values here and give 0 like any number past the
    // end; 0 can mean "invalid" because the data area lies behind the boot sector.
    clst -= 2;
    if (clst >= fs->n_fatent - 2) {
        return 0;
    }
    return fs->database + static_cast<LBA_t>(fs->csize) * clst;
}

// ---------------------------------------------------------------------------
// The FAT.

DWORD ff_get_fat(FATFS *fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return 1;
    }
    switch (fs->fs_type) {
    case FS_FAT12: {
        // A FAT12 entry takes one and a half bytes. Cluster 5 begins at byte 5 + 2 = 7 and, being
        // odd, uses the high half of byte 7 and all of byte 8; cluster 4 uses byte 6 and the low
        // half of byte 7.
        UINT bc = clst + clst / 2;
        if (ff_move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) {
            return CLUST_DISK_ERR;
        }
        UINT wc = fs->win[bc % FF_SS];
        bc++;
        // The two bytes may lie in different sectors: with 512-byte sectors cluster 341 starts at
        // byte 511. The low byte is already saved in wc, since this move may replace the window.
        if (ff_move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) {
            return CLUST_DISK_ERR;
        }
        wc |= static_cast<UINT>(fs->win[bc % FF_SS]) << 8;
        return (clst & 1) ? wc >> 4 : wc & 0xFFF;
    }
    case FS_FAT16:
        if (ff_move_window(fs, fs->fatbase + clst / (FF_SS / 2)) != FR_OK) {
            return CLUST_DISK_ERR;
        }
        return ff_ld_word(fs->win + clst * 2 % FF_SS);
    default:
        if (ff_move_window(fs, fs->fatbase + clst / (FF_SS / 4)) != FR_OK) {
            return CLUST_DISK_ERR;
        }
        return ff_ld_dword(fs->win + clst * 4 % FF_SS) & 0x0FFFFFFF;
    }
}

static FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // Each FAT12 entry shares a byte with its neighbour, so half of that byte is kept. Storing
        // 0xABC for cluster 5 puts 0xC in the high half of byte 7 and 0xAB in byte 8; for cluster
        // 4 it puts 0xBC in byte 6 and 0xA in the low half of byte 7.
        UINT bc = clst + clst / 2;
        res = ff_move_window(fs, fs->fatbase + bc / FF_SS);
        if (res != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4 & 0xF0)) : static_cast<BYTE>(val);
        // Must be set before the second move: if the entry crosses into the next sector, that move
        // writes this half out, and without the flag it would be lost.
        fs->wflag = 1;
        bc++;
        res = ff_move_window(fs, fs->fatbase + bc / FF_SS);
        if (res != FR_OK) {
            return res;
        }
        p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? static_cast<BYTE>(val >> 4) : static_cast<BYTE>((*p & 0xF0) | (val >> 8 & 0x0F));
        fs->wflag = 1;
        return FR_OK;
    }
    case FS_FAT16:
        res = ff_move_window(fs, fs->fatbase + clst / (FF_SS / 2));
        if (res != FR_OK) {
            return res;
        }
        ff_st_word(fs->win + clst * 2 % FF_SS, static_cast<WORD>(val));
        fs->wflag = 1;
        return FR_OK;
    default: {
        res = ff_move_window(fs, fs->fatbase + clst / (FF_SS / 4));
        if (res != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + clst * 4 % FF_SS;
        // The top four bits of a FAT32 entry are reserved and kept.
        ff_st_dword(p, (val & 0x0FFFFFFF) | (ff_ld_dword(p) & 0xF0000000));
        fs->wflag = 1;
        return FR_OK;
    }
    }
}

static bool free_count_known(const FATFS *fs) {
    // The volume has n_fatent - 2 clusters, so a larger count is impossible. The value 0xFFFFFFFF,
    // set at mounting and after a refused write, thus reads as unknown.
    return fs->free_clst <= fs->n_fatent - 2;
}

// Frees the chain from [clst]; [pclst], if not 0, becomes its new end.
FRESULT ff_remove_chain(FATFS *fs, DWORD clst, DWORD pclst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    // The part that stays gets its end mark before anything behind it is freed. Should a later
    // step fail, the kept chain already ends properly and does not lead into clusters that are
    // free for others.
    if (pclst != 0) {
        res = put_fat(fs, pclst, CLUST_EOC);
        if (res != FR_OK) {
            return res;
        }
    }
    DWORD steps = 0;
    do {
        // The link has to be read before the entry is cleared, as it is the way to the rest of the
        // chain. A link of 0 means this cluster is free already, and the walk stops without an
        // error.
        DWORD nxt = ff_get_fat(fs, clst);
        if (nxt == 0) {
            break;
        }
        if (nxt == 1) {
            return FR_INT_ERR;
        }
        if (nxt == CLUST_DISK_ERR) {
            return FR_DISK_ERR;
        }
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) {
            return res;
        }
        if (free_count_known(fs) && fs->free_clst < fs->n_fatent - 2) {
            fs->free_clst++;
            fs->fsi_flag |= 1;
        }
        clst = nxt;
        // A chain longer than the volume loops.
        if (++steps > fs->n_fatent) {
            return FR_INT_ERR;
        }
    } while (clst < fs->n_fatent);
    return FR_OK;
}

// Takes a free cluster after the chain ending at [clst] (0 = start a new
// chain) and, with [link], appends it to that chain: the new cluster, 0 if
// the volume is full, 1 on an inconsistency or CLUST_DISK_ERR. A cluster
// already following [clst] is returned as is.
static DWORD take_cluster(FATFS *fs, DWORD clst, bool link) {
    DWORD scl;
    if (clst == 0) {
        // A new chain starts its search behind the last cluster taken, which spreads the work over
        // the volume instead of scanning from the front each time. With no usable hint scl is 1,
        // so that the first candidate is cluster 2.
        scl = fs->last_clst;
        if (scl == 0 || scl >= fs->n_fatent) {
            scl = 1;
        }
    } else {
        DWORD cs = ff_get_fat(fs, clst);
        if (cs < 2) {
            return 1;
        }
        if (cs == CLUST_DISK_ERR || cs < fs->n_fatent) {
            return cs;
        }
        // An existing chain searches from its own end, so a file tends to get neighbouring
        // clusters, which also keeps its fast-seek map short.
        scl = clst;
    }
    // The free count is not trusted to say "full": a count from another
    // system's FSInfo record may be stale, so the FAT itself decides.
    DWORD ncl = scl;
    // Tries each cluster once, wrapping at the end. With n_fatent 10 and scl 7 the order is 8, 9,
    // 2, 3 and so on up to 7, where the search gives up. With scl 1 it runs from 2 to 9, and the
    // wrap back to 2, being greater than 1, ends it.
    for (;;) {
        ncl++;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
            if (ncl > scl) {
                return 0;
            }
        }
        DWORD cs = ff_get_fat(fs, ncl);
        if (cs == 0) {
            break;
        }
        if (cs == 1 || cs == CLUST_DISK_ERR) {
            return cs;
        }
        if (ncl == scl) {
            return 0;
        }
    }
    // The new cluster is marked as an end before the old end is pointed at it, so at no moment
    // does the chain lead to a cluster that still counts as free.
    FRESULT res = put_fat(fs, ncl, CLUST_EOC);
    if (res == FR_OK && clst != 0 && link) {
        res = put_fat(fs, clst, ncl);
    }
    if (res != FR_OK) {
        return res == FR_DISK_ERR || res == FR_WRITE_PROTECTED ? CLUST_DISK_ERR : 1;
    }
    fs->last_clst = ncl;
    if (free_count_known(fs) && fs->free_clst != 0) {
        fs->free_clst--;
    }
    fs->fsi_flag |= 1;
    return ncl;
}

DWORD ff_create_chain(FATFS *fs, DWORD clst) {
    return take_cluster(fs, clst, true);
}

// Takes a cluster and marks it as the end of a chain but leaves [clst] untouched. The caller joins
// the two with ff_link_cluster, and can prepare the cluster's contents before it becomes
// reachable.
DWORD ff_take_cluster(FATFS *fs, DWORD clst) {
    return take_cluster(fs, clst, false);
}

FRESULT ff_link_cluster(FATFS *fs, DWORD clst, DWORD ncl) {
    return put_fat(fs, clst, ncl);
}

FRESULT ff_chain_error(DWORD clst) {
    return clst == CLUST_DISK_ERR ? FR_DISK_ERR : FR_INT_ERR;
}

// ---------------------------------------------------------------------------
// Mounting.

// Whether sector [b] holds a FAT boot sector with a plausible BPB.
static bool is_fat_vbr(const BYTE *b) {
    // The checks run from cheap and telling to detailed. The cluster size must be a power of two
    // because the read, write and seek code masks with csize - 1 to find the sector within a
    // cluster, and the sector size must be FF_SS because the window and file buffers have that
    // size.
    if (ff_ld_word(b + BS_55AA) != 0xAA55) {
        return false;
    }
    if (!(b[BS_JMPBOOT] == 0xEB || b[BS_JMPBOOT] == 0xE9 || b[BS_JMPBOOT] == 0xE8)) {
        return false;
    }
    BYTE spc = b[BPB_SECPERCLUS];
    return ff_ld_word(b + BPB_BYTSPERSEC) == FF_SS && spc != 0 && (spc & (spc - 1)) == 0 &&
           ff_ld_word(b + BPB_RSVDSECCNT) != 0 && (b[BPB_NUMFATS] == 1 || b[BPB_NUMFATS] == 2) &&
           (ff_ld_word(b + BPB_TOTSEC16) != 0 || ff_ld_dword(b + BPB_TOTSEC32) != 0) &&
           (ff_ld_word(b + BPB_FATSZ16) != 0 || ff_ld_dword(b + BPB_FATSZ32) != 0);
}

static bool is_fat_partition_type(BYTE t) {
    return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E;
}

// Finds the boot sector of the volume fs->part names.
static FRESULT find_volume(FATFS *fs, LBA_t *bsect) {
    // Part 0 means "find one": the whole disk if sector 0 is itself a boot sector, otherwise the
    // first partition of a FAT type that holds one. Parts 1 to 4 name one entry of the partition
    // table. On success the window holds the volume's boot sector, which f_mount relies on.
    FRESULT res = ff_move_window(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    bool vbr0 = is_fat_vbr(fs->win);
    bool sig0 = ff_ld_word(fs->win + BS_55AA) == 0xAA55;
    if (fs->part == 0 && vbr0) {
        *bsect = 0;
        return FR_OK;
    }
    if (fs->part > 4) {
        return FR_INVALID_PARAMETER;
    }
    if (vbr0 || !sig0) {
        return FR_NO_FILESYSTEM;
    }
    // The table is copied out first, because probing a partition loads its boot sector into the
    // window and overwrites the table.
    LBA_t start[4];
    BYTE type[4];
    for (UINT i = 0; i < 4; i++) {
        const BYTE *pte = fs->win + MBR_TABLE + i * SZ_PTE;
        type[i] = pte[PTE_SYSTYPE];
        start[i] = ff_ld_dword(pte + PTE_STLBA);
    }
    for (UINT i = 0; i < 4; i++) {
        if (fs->part != 0 && i != fs->part - 1U) {
            continue;
        }
        // The type byte is judged just in the automatic search. A partition asked for by number is
        // probed whatever its type says, provided that the entry is not empty, and its boot sector
        // decides.
        if (type[i] == 0 || start[i] == 0 || (fs->part == 0 && !is_fat_partition_type(type[i]))) {
            continue;
        }
        res = ff_move_window(fs, start[i]);
        if (res != FR_OK) {
            return res;
        }
        if (is_fat_vbr(fs->win)) {
            *bsect = start[i];
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

FRESULT f_mount(FATFS *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    // The volume counts as unmounted until the very end, so each early return leaves it unusable
    // rather than half set up. The new id cuts off files of an earlier mounting, and a window left
    // dirty by that mounting is dropped, not written.
    fs->fs_type = 0;
    fs->id++;
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    DSTATUS st = 0;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &st) != RES_OK || (st & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    LBA_t bsect;
    FRESULT res = find_volume(fs, &bsect);
    if (res != FR_OK) {
        return res;
    }
    // [b] points into the window, so all fields of the boot sector have to be read before the
    // free-space record is loaded further down.
    const BYTE *b = fs->win;
    DWORD fasize = ff_ld_word(b + BPB_FATSZ16);
    if (fasize == 0) {
        fasize = ff_ld_dword(b + BPB_FATSZ32);
    }
    fs->fsize = fasize;
    fs->n_fats = b[BPB_NUMFATS];
    fs->csize = b[BPB_SECPERCLUS];
    fs->n_rootdir = ff_ld_word(b + BPB_ROOTENTCNT);
    if (fs->n_rootdir % (FF_SS / SZDIRE)) {
        return FR_NO_FILESYSTEM;
    }
    DWORD tsect = ff_ld_word(b + BPB_TOTSEC16);
    if (tsect == 0) {
        tsect = ff_ld_dword(b + BPB_TOTSEC32);
    }
    DWORD nrsv = ff_ld_word(b + BPB_RSVDSECCNT);
    // Everything before the data area: reserved sectors, the FAT copies and the fixed root
    // directory. With 1 reserved sector, two FATs of 9 sectors and 224 root entries at 16 to a
    // sector, that is 1 + 18 + 14 = 33. The sum is 64 bits wide so that a huge FAT size cannot
    // wrap to a small one.
    uint64_t sysect = nrsv + static_cast<uint64_t>(fasize) * fs->n_fats + fs->n_rootdir / (FF_SS / SZDIRE);
    // Sector numbers are 32 bits: a volume that would run past the last one
    // would wrap round onto the start of the disk.
    if (tsect <= sysect || static_cast<uint64_t>(bsect) + tsect > 0x100000000ULL) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = static_cast<DWORD>((tsect - sysect) / fs->csize);
    // The upper limit keeps n_fatent at or below 0x0FFFFFF7, so the FAT32 marks for bad clusters
    // and chain ends compare as n_fatent or more and are never taken for a next cluster.
    if (nclst == 0 || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    // The number of clusters decides the type: 4084 is still FAT12, 4085 is FAT16, and 65525 is
    // FAT32.
    BYTE fmt = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
    // A FAT32 layout (no fixed root, 32-bit FAT size) is FAT32 even when a
    // formatter left it with few clusters.
    if (ff_ld_word(b + BPB_FATSZ16) == 0 && fs->n_rootdir == 0) {
        fmt = FS_FAT32;
    }
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = bsect + static_cast<LBA_t>(sysect);
    uint64_t szbfat;
    if (fmt == FS_FAT32) {
        if (ff_ld_word(b + BPB_FSVER32) != 0 || fs->n_rootdir != 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = ff_ld_dword(b + BPB_ROOTCLUS32);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) {
            return FR_NO_FILESYSTEM;
        }
        szbfat = static_cast<uint64_t>(fs->n_fatent) * 4;
    } else {
        if (fs->n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + fasize * fs->n_fats;
        szbfat = fmt == FS_FAT16 ? fs->n_fatent * 2ULL : fs->n_fatent * 3ULL / 2 + (fs->n_fatent & 1);
    }
    // The FAT must have room for all n_fatent entries, or a lookup would read data sectors as
    // links. For 2847 clusters on FAT12 there are 2849 entries, which need 4273 + 1 = 4274 bytes
    // and so 9 sectors of 512.
    if (fs->fsize < (szbfat + FF_SS - 1) / FF_SS) {
        return FR_NO_FILESYSTEM;
    }
    // Both values start as unknown: the first allocation then searches from cluster 2, and
    // f_getfree counts the FAT itself. A FAT32 record replaces them below if its three signatures
    // match and its numbers are in range.
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    fs->fsi_sect = 0;
    if (fmt == FS_FAT32) {
        DWORD fsi = ff_ld_word(b + BPB_FSINFO32);
        if (fsi >= 1 && fsi < nrsv) {
            fs->fsi_sect = bsect + fsi;
            res = ff_move_window(fs, fs->fsi_sect);
            if (res != FR_OK) {
                return res;
            }
            if (ff_ld_dword(fs->win + FSI_LEADSIG) == FSI_LEADSIG_VALUE &&
                ff_ld_dword(fs->win + FSI_STRUCSIG) == FSI_STRUCSIG_VALUE &&
                ff_ld_dword(fs->win + FSI_TRAILSIG) == FSI_TRAILSIG_VALUE) {
                fs->fsi_flag = 0;
                DWORD fcl = ff_ld_dword(fs->win + FSI_FREE_COUNT);
                if (fcl <= nclst) {
                    fs->free_clst = fcl;
                }
                DWORD ncl = ff_ld_dword(fs->win + FSI_NXT_FREE);
                if (ncl >= 2 && ncl < fs->n_fatent) {
                    fs->last_clst = ncl - 1;
                }
            }
        }
    }
    fs->cdir = 0;
    // Set last, since a nonzero type is what ff_check_mounted takes as proof that the volume is
    // usable.
    fs->fs_type = fmt;
    return FR_OK;
}

FRESULT f_umount(FATFS *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = FR_OK;
    // Writes back just what the volume record holds, the window and the free-space record, and
    // skips even that when writing is not allowed. Data still in the buffers of open files is not
    // included, so files have to be synced or closed before; the new id shuts them out afterwards.
    if (fs->fs_type && (fs->wflag || fs->fsi_flag == 1) && ff_check_writable(fs) == FR_OK) {
        res = ff_sync_fs(fs);
    }
    fs->fs_type = 0;
    fs->id++;
    return res;
}

// ---------------------------------------------------------------------------
// Files.

int ff_writer_slot(const FATFS *fs, LBA_t sect, UINT ofs) {
    // The writer table is searched in two ways: with [sect] 0 for a slot to use, otherwise for the
    // writer whose directory entry is at [sect] and [ofs]. A slot filled under an earlier mounting
    // has another id and counts as free, so remounting needs no clearing of the table.
    for (UINT i = 0; i < FF_WRITERS_MAX; i++) {
        bool live = fs->wr_sect[i] != 0 && fs->wr_id[i] == fs->id;
        if (sect == 0 ? !live : (live && fs->wr_sect[i] == sect && fs->wr_ofs[i] == ofs)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Gives the slot of the writer [fp] back.
static void release_writer(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    if (!(fp->flag & FA_WRITE)) {
        return;
    }
    int i = ff_writer_slot(fs, fp->dir_sect, static_cast<UINT>(fp->dir_ptr - fs->win));
    // The slot is found by the place of the directory entry, so it is cleared only if it really
    // names this record and not another one that has since taken over the same file.
    if (i >= 0 && fs->wr_fp[i] == fp) {
        fs->wr_sect[i] = 0;
        fs->wr_fp[i] = nullptr;
    }
}

FRESULT ff_sync_writer_of(FATFS *fs, const BYTE *dir, bool close) {
    // The entry's place is noted first, because f_sync moves the window away from it. The last
    // line moves it back, so that the caller's [dir] pointer is valid again and shows the size and
    // start cluster that were just saved.
    LBA_t sect = fs->winsect;
    UINT ofs = static_cast<UINT>(dir - fs->win);
    int i = ff_writer_slot(fs, sect, ofs);
    if (i < 0) {
        return FR_OK;
    }
    FIL *fp = fs->wr_fp[i];
    FRESULT res = f_sync(fp);
    if (res == FR_INVALID_OBJECT) {
        fs->wr_sect[i] = 0; // the record was given up without closing
    } else if (res != FR_OK) {
        return res; // what it wrote cannot be saved: the file stays its own
    } else if (close) {
        release_writer(fp);
        fp->obj.fs = nullptr;
    }
    return ff_move_window(fs, sect);
}

// Flushes the file's sector buffer if it differs from the disk.
static FRESULT flush_buf(FIL *fp) {
    if (fp->flag & FA_DIRTY) {
        DRESULT r = disk_write(fp->obj.fs->drv, fp->buf, fp->sect, 1);
        if (r != RES_OK) {
            return ff_write_result(r);
        }
        fp->flag &= static_cast<BYTE>(~FA_DIRTY);
    }
    return FR_OK;
}

// The cluster holding file offset [ofs], from the fast-seek map.
static DWORD clmt_clust(const FIL *fp, FSIZE_t ofs) {
    // The map is a list of pairs, length and first cluster, closed by a 0. For pairs (3, 5) and
    // (2, 20), cluster index 4 skips the first run, leaving 1, and gives 20 + 1 = 21. Index 5 runs
    // into the 0 and gives 0, which ff_clst2sect and f_read both refuse.
    const DWORD *tbl = fp->cltbl + 1;
    DWORD cl = ofs / FF_SS / fp->obj.fs->csize;
    for (;;) {
        DWORD ncl = *tbl++;
        if (ncl == 0) {
            return 0;
        }
        if (cl < ncl) {
            break;
        }
        cl -= ncl;
        tbl++;
    }
    return cl + *tbl;
}

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    // The record stays closed until the open has nearly succeeded, so after an early failure other
    // calls on it answer FR_INVALID_OBJECT.
    fp->obj.fs = nullptr;
    FRESULT res = ff_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // A record opened again without being closed writes nothing any more.
    for (UINT i = 0; i < FF_WRITERS_MAX; i++) {
        if (fs->wr_fp[i] == fp) {
            fs->wr_sect[i] = 0;
            fs->wr_fp[i] = nullptr;
        }
    }
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    if (mode & FA_WRITE) {
        res = ff_check_writable(fs);
        if (res != FR_OK) {
            return res;
        }
    }
    DIR dj;
    res = ff_find_entry(fs, &dj, path);
    // A reader sees what a writer of the file wrote so far; a new writer
    // takes the file over. Both come before a truncation changes anything.
    if (res == FR_OK) {
        res = ff_sync_writer_of(fs, dj.dir, (mode & FA_WRITE) != 0);
        if (res != FR_OK) {
            return res;
        }
    }
    if (mode & FA_WRITE) {
        // Checked after the takeover above, which gives the old writer's slot back: with a full
        // table, a file that is already being written can still be opened again for writing.
        // Checked before any change, so a refusal creates and truncates nothing.
        if ((res == FR_OK || res == FR_NO_FILE) && ff_writer_slot(fs, 0, 0) < 0) {
            return FR_TOO_MANY_OPEN_FILES;
        }
    }
    bool modified = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                res = ff_check_writable(fs);
                if (res == FR_OK) {
                    res = ff_dir_register(&dj);
                }
                if (res == FR_OK) {
                    dj.dir[DIR_ATTR] = AM_ARC;
                    ff_set_times(dj.dir, get_fattime(), true);
                    fs->wflag = 1;
                    modified = true;
                }
            }
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        } else if (dj.dir[DIR_ATTR] & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_ALWAYS) {
            res = ff_check_writable(fs);
            if (res == FR_OK) {
                // The old start cluster must be read before the entry is overwritten, as nothing
                // else leads to the chain to be freed.
                DWORD cl = ff_ld_clust(fs, dj.dir);
                dj.dir[DIR_ATTR] = AM_ARC;
                ff_set_times(dj.dir, get_fattime(), true);
                ff_st_clust(dj.dir, 0);
                ff_st_dword(dj.dir + DIR_FILESIZE, 0);
                fs->wflag = 1;
                modified = true;
                // A start cluster outside the volume names no chain to free.
                if (cl >= 2 && cl < fs->n_fatent) {
                    // Freeing the chain moves the window through the FAT, which also writes the
                    // emptied entry out first. The window must then return to this sector because
                    // the code below reads dj.dir from it again.
                    LBA_t dsect = fs->winsect;
                    res = ff_remove_chain(fs, cl, 0);
                    if (res == FR_OK) {
                        // The next search for a free cluster begins at [cl], so the new contents
                        // tend to reuse the space just freed.
                        fs->last_clst = cl - 1;
                        res = ff_move_window(fs, dsect);
                    }
                }
            }
        }
    } else if (res == FR_OK) {
        if (dj.dir[DIR_ATTR] & AM_DIR) {
            res = (mode & FA_WRITE) ? FR_DENIED : FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.dir[DIR_ATTR] & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) {
        return res;
    }
    // Recorded before ff_sync_fs can move the window. dir_ptr is a fixed place inside the window
    // and shows this file's entry only while dir_sect is loaded, which is why f_sync loads that
    // sector first.
    fp->dir_sect = fs->winsect;
    fp->dir_ptr = dj.dir;
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    fp->obj.attr = dj.dir[DIR_ATTR];
    fp->obj.stat = 0;
    fp->obj.sclust = ff_ld_clust(fs, dj.dir);
    fp->obj.objsize = ff_ld_dword(dj.dir + DIR_FILESIZE);
    fp->flag = static_cast<BYTE>((mode & (FA_READ | FA_WRITE)) | (modified ? FA_MODIFIED : 0));
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    fp->cltbl = nullptr;
    if (modified) {
        res = ff_sync_fs(fs);
    }
    // Removing the FA_OPEN_ALWAYS bits leaves what FA_OPEN_APPEND adds to them, so a plain
    // FA_OPEN_ALWAYS open stays at the start of the file.
    if (res == FR_OK && (mode & FA_OPEN_APPEND & ~FA_OPEN_ALWAYS)) {
        res = f_lseek(fp, fp->obj.objsize);
    }
    if (res != FR_OK) {
        fp->obj.fs = nullptr;
    } else if (mode & FA_WRITE) {
        // The result needs no check: the test before the create step made sure that a slot was
        // free. The slot is taken last so that a failed open leaves none occupied.
        int i = ff_writer_slot(fs, 0, 0);
        fs->wr_fp[i] = fp;
        fs->wr_sect[i] = fp->dir_sect;
        fs->wr_ofs[i] = static_cast<WORD>(fp->dir_ptr - fs->win);
        fs->wr_id[i] = fs->id;
    }
    return res;
}

// An open file whose last operation did not fail on the disk: the opening
// check of every call on a file.
static FRESULT check_file(FIL *fp) {
    FRESULT res = ff_validate(fp ? &fp->obj : nullptr);
    if (res != FR_OK) {
        return res;
    }
    // An error stored in fp->err sticks: each later call that starts here returns it again until
    // the record is opened anew, because the position and buffer can no longer be relied on.
    return static_cast<FRESULT>(fp->err);
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    *br = 0;
    FRESULT res = check_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->obj.fs;
    BYTE *rbuff = static_cast<BYTE *>(buff);
    // The request is cut to what is left of the file, so reading at the end gives FR_OK with a
    // count of 0.
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (btr > remain) {
        btr = remain;
    }
    while (btr > 0) {
        UINT rcnt;
        if (fp->fptr % FF_SS == 0) {
            // The sector's place within its cluster. With 512-byte sectors and csize 4, offset
            // 2560 is sector 5 and 5 & 3 = 1, so the current cluster goes on; offset 2048 gives 0,
            // and the next cluster has to be looked up.
            UINT csect = (fp->fptr / FF_SS) & (fs->csize - 1U);
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else if (fp->cltbl) {
                    clst = clmt_clust(fp, fp->fptr);
                } else if (ff_chain_too_long(fs, fp->fptr / FF_SS / fs->csize)) {
                    clst = 1;
                } else {
                    clst = ff_get_fat(fs, fp->clust);
                }
                // The size says that more data follows, so a chain that ends here contradicts it
                // and is an error, not the end of the file.
                if (clst < 2 || clst == CLUST_DISK_ERR || clst >= fs->n_fatent) {
                    fp->err = static_cast<BYTE>(ff_chain_error(clst));
                    return static_cast<FRESULT>(fp->err);
                }
                fp->clust = clst;
            }
            LBA_t sect = ff_clst2sect(fs, fp->clust);
            if (sect == 0) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            sect += csect;
            // Whole sectors go straight to the caller's buffer, up to the end of the cluster,
            // since the next one may lie elsewhere. With csize 4, csect 1 and 3000 bytes wanted, 5
            // sectors would fit the request but 3 are read, and the loop continues with the next
            // cluster.
            UINT cc = btr / FF_SS;
            if (cc > 0) {
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if (disk_read(fs->drv, rbuff, sect, cc) != RES_OK) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
                // The file's own buffer may be newer than the disk.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    std::memcpy(rbuff + (fp->sect - sect) * FF_SS, fp->buf, FF_SS);
                }
                rcnt = FF_SS * cc;
                rbuff += rcnt;
                fp->fptr += rcnt;
                *br += rcnt;
                btr -= rcnt;
                continue;
            }
            if (fp->sect != sect) {
                // The buffer is about to be reused for another sector, so changes in it must reach
                // the disk first.
                res = flush_buf(fp);
                if (res != FR_OK) {
                    fp->err = static_cast<BYTE>(res);
                    return res;
                }
                if (disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
            }
            fp->sect = sect;
        }
        rcnt = FF_SS - fp->fptr % FF_SS;
        if (rcnt > btr) {
            rcnt = btr;
        }
        std::memcpy(rbuff, fp->buf + fp->fptr % FF_SS, rcnt);
        rbuff += rcnt;
        fp->fptr += rcnt;
        *br += rcnt;
        btr -= rcnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    *bw = 0;
    FRESULT res = check_file(fp);
    if (res != FR_OK) {
        return res;
    }
    // A file with a fast-seek map cannot be written, because the map would not know of clusters
    // added to the chain.
    if (!(fp->flag & FA_WRITE) || fp->cltbl) {
        return FR_DENIED;
    }
    FATFS *fs = fp->obj.fs;
    res = ff_check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    const BYTE *wbuff = static_cast<const BYTE *>(buff);
    // Files end below 4 GiB.
    if (static_cast<FSIZE_t>(fp->fptr + btw) < fp->fptr) {
        // An offset is 32 bits: at 0xFFFFFF00 a write of 0x200 bytes would wrap to 0x100, so it is
        // cut to 0xFF bytes. The caller sees this as a short count with FR_OK, just as on a full
        // volume.
        btw = static_cast<UINT>(0xFFFFFFFF - fp->fptr);
    }
    while (btw > 0) {
        UINT wcnt;
        if (fp->fptr % FF_SS == 0) {
            UINT csect = (fp->fptr / FF_SS) & (fs->csize - 1U);
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if (clst == 0) {
                        clst = ff_create_chain(fs, 0);
                    }
                } else if (ff_chain_too_long(fs, fp->fptr / FF_SS / fs->csize)) {
                    // The file holds every cluster: a proper chain ends
                    // here (the volume is full), a looping one goes on.
                    clst = ff_get_fat(fs, fp->clust);
                    if (clst != CLUST_DISK_ERR) {
                        clst = clst >= fs->n_fatent ? 0 : 1;
                    }
                } else {
                    // Serves overwriting and extending alike: a cluster that already follows is
                    // returned as it is, and a new one is added at the end of the chain.
                    clst = ff_create_chain(fs, fp->clust);
                }
                if (clst == 0) {
                    break; // the volume is full: a short write
                }
                if (clst == 1 || clst == CLUST_DISK_ERR) {
                    fp->err = static_cast<BYTE>(ff_chain_error(clst));
                    return static_cast<FRESULT>(fp->err);
                }
                fp->clust = clst;
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
            }
            // Done before either path below, as the direct write may replace the buffer's contents
            // and the buffered one gives it to another sector.
            res = flush_buf(fp);
            if (res != FR_OK) {
                fp->err = static_cast<BYTE>(res);
                return res;
            }
            LBA_t sect = ff_clst2sect(fs, fp->clust);
            if (sect == 0) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            sect += csect;
            UINT cc = btw / FF_SS;
            if (cc > 0) {
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                DRESULT r = disk_write(fs->drv, wbuff, sect, cc);
                if (r != RES_OK) {
                    fp->err = static_cast<BYTE>(ff_write_result(r));
                    return static_cast<FRESULT>(fp->err);
                }
                // The direct write may have covered the sector held in the buffer. Copying the new
                // bytes in keeps a later partial read or write from working on the old ones.
                if (fp->sect - sect < cc) {
                    std::memcpy(fp->buf, wbuff + (fp->sect - sect) * FF_SS, FF_SS);
                }
                wcnt = FF_SS * cc;
                wbuff += wcnt;
                fp->fptr += wcnt;
                *bw += wcnt;
                btw -= wcnt;
                if (fp->fptr > fp->obj.objsize) {
                    fp->obj.objsize = fp->fptr;
                }
                fp->flag |= FA_MODIFIED;
                continue;
            }
            // Old contents are loaded only if the file has data from here on, which a partial
            // write must preserve. At the end of the file nothing in the sector belongs to it yet,
            // so the read is saved.
            if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
                if (disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
            }
            fp->sect = sect;
        }
        wcnt = FF_SS - fp->fptr % FF_SS;
        if (wcnt > btw) {
            wcnt = btw;
        }
        std::memcpy(fp->buf + fp->fptr % FF_SS, wbuff, wcnt);
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        wbuff += wcnt;
        fp->fptr += wcnt;
        *bw += wcnt;
        btw -= wcnt;
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
    }
    return FR_OK;
}

FRESULT f_sync(FIL *fp) {
    FRESULT res = check_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_MODIFIED)) {
        return FR_OK;
    }
    FATFS *fs = fp->obj.fs;
    res = ff_check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    // The order matters: file data first, then the directory entry. Loading the entry's sector
    // also writes out a changed FAT sector, so the new size and start cluster are stored after the
    // data and links they refer to. On failure FA_MODIFIED stays set and a later sync repeats the
    // work.
    res = flush_buf(fp);
    if (res != FR_OK) {
        return res;
    }
    res = ff_move_window(fs, fp->dir_sect);
    if (res != FR_OK) {
        return res;
    }
    BYTE *dir = fp->dir_ptr;
    dir[DIR_ATTR] |= AM_ARC;
    ff_st_clust(dir, fp->obj.sclust);
    ff_st_dword(dir + DIR_FILESIZE, fp->obj.objsize);
    ff_set_times(dir, get_fattime(), false);
    fs->wflag = 1;
    res = ff_sync_fs(fs);
    if (res == FR_OK) {
        fp->flag &= static_cast<BYTE>(~FA_MODIFIED);
    }
    return res;
}

FRESULT f_close(FIL *fp) {
    FRESULT res = f_sync(fp);
    if (res != FR_INVALID_OBJECT) {
        // The record is closed even when the last write-back failed: a
        // retry would meet the same failure.
        release_writer(fp);
        fp->obj.fs = nullptr;
    }
    return res;
}

// Builds the fast-seek map of [fp] in fp->cltbl.
static FRESULT build_linkmap(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    DWORD *tbl = fp->cltbl;
    // The first word holds the table's size on entry and the size needed on return. A chain 5, 6,
    // 7, 20, 21 gives 6, 3, 5, 2, 20, 0: the needed size, two pairs of length and first cluster,
    // and the closing 0. An empty file needs 2 words.
    DWORD tlen = *tbl++;
    DWORD ulen = 2;
    DWORD cl = fp->obj.sclust;
    DWORD steps = 0;
    if (cl != 0) {
        do {
            DWORD tcl = cl;
            DWORD ncl = 0;
            DWORD pcl;
            ulen += 2;
            do {
                if (ff_chain_too_long(fs, steps++)) {
                    fp->err = FR_INT_ERR;
                    return FR_INT_ERR;
                }
                pcl = cl;
                ncl++;
                cl = ff_get_fat(fs, cl);
                if (cl <= 1 || cl == CLUST_DISK_ERR) {
                    fp->err = static_cast<BYTE>(ff_chain_error(cl));
                    return static_cast<FRESULT>(fp->err);
                }
            } while (cl == pcl + 1);
            // Runs that do not fit are still counted, so one pass with a tiny table tells the
            // caller how large a table to provide for the next try.
            if (ulen <= tlen) {
                *tbl++ = ncl;
                *tbl++ = tcl;
            }
        } while (cl < fs->n_fatent);
    }
    *fp->cltbl = ulen;
    if (ulen > tlen) {
        return FR_NOT_ENOUGH_CORE;
    }
    *tbl = 0;
    return FR_OK;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FRESULT res = check_file(fp);
    if (res != FR_OK) {
        return res;
    }
    FATFS *fs = fp->obj.fs;
    if (fp->cltbl) {
        if (ofs == CREATE_LINKMAP) {
            return build_linkmap(fp);
        }
        if (ofs > fp->obj.objsize) {
            ofs = fp->obj.objsize;
        }
        fp->fptr = ofs;
        if (ofs > 0) {
            // Looks up the byte before the new position, to keep the rule that `clust` holds byte
            // fptr-1. At 4096 with clusters of 2048 bytes this is the second cluster, and f_read
            // looks up the third when it gets there.
            fp->clust = clmt_clust(fp, ofs - 1);
            LBA_t sect = ff_clst2sect(fs, fp->clust);
            if (sect == 0) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            sect += ((ofs - 1) / FF_SS) & (fs->csize - 1U);
            if (fp->fptr % FF_SS && sect != fp->sect) {
                res = flush_buf(fp);
                if (res != FR_OK) {
                    fp->err = static_cast<BYTE>(res);
                    return res;
                }
                if (disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) {
                    fp->err = FR_DISK_ERR;
                    return FR_DISK_ERR;
                }
                fp->sect = sect;
            }
        }
        return FR_OK;
    }
    if (ofs == CREATE_LINKMAP) {
        return FR_INVALID_PARAMETER;
    }
    // A reader stops at the end of the file, while a writer may go past it. The walk below covers
    // only the existing part, up to objsize, and the loop at the end fills the rest up to
    // [target].
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) {
        ofs = fp->obj.objsize;
    }
    FSIZE_t target = ofs;
    if (ofs > fp->obj.objsize) {
        ofs = fp->obj.objsize;
    }
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        DWORD bcs = static_cast<DWORD>(fs->csize) * FF_SS;
        DWORD clst;
        // Links lead forward only, so the walk goes on from the current cluster if the target is
        // in it or later, and otherwise restarts at the first. With 2048-byte clusters, moving
        // from 5000 to 7000 starts at 4999 rounded down, 4096, with 2904 bytes to go; one step
        // leads to 6144 with 856 left, which is in the second sector of that cluster.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            fp->clust = clst;
        }
        if (clst == 0) {
            fp->err = FR_INT_ERR;
            return FR_INT_ERR;
        }
        // The comparison is strict so that a target exactly on a cluster boundary stays in the
        // cluster before it; the next one may not exist.
        while (ofs > bcs) {
            ofs -= bcs;
            fp->fptr += bcs;
            if (ff_chain_too_long(fs, fp->fptr / bcs)) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            clst = ff_get_fat(fs, clst);
            if (clst <= 1 || clst == CLUST_DISK_ERR || clst >= fs->n_fatent) {
                fp->err = static_cast<BYTE>(ff_chain_error(clst));
                return static_cast<FRESULT>(fp->err);
            }
            fp->clust = clst;
        }
        fp->fptr += ofs;
        if (ofs % FF_SS) {
            nsect = ff_clst2sect(fs, clst);
            if (nsect == 0) {
                fp->err = FR_INT_ERR;
                return FR_INT_ERR;
            }
            nsect += ofs / FF_SS;
        }
    }
    // The buffer is needed only for a position inside a sector. On a sector boundary f_read and
    // f_write load what they need themselves.
    if (fp->fptr % FF_SS && nsect != fp->sect) {
        res = flush_buf(fp);
        if (res != FR_OK) {
            fp->err = static_cast<BYTE>(res);
            return res;
        }
        if (disk_read(fs->drv, fp->buf, nsect, 1) != RES_OK) {
            fp->err = FR_DISK_ERR;
            return FR_DISK_ERR;
        }
        fp->sect = nsect;
    }
    // Past the end: the gap is written as zeros, so it never shows what
    // deleted files left in those clusters. A full volume stops it short.
    while (fp->fptr < target) {
        FSIZE_t gap = target - fp->fptr;
        UINT chunk = gap < FF_SS ? static_cast<UINT>(gap) : FF_SS;
        UINT bw;
        res = f_write(fp, zero_sector, chunk, &bw);
        if (res != FR_OK || bw < chunk) {
            break;
        }
    }
    return res;
}

FRESULT f_truncate(FIL *fp) {
    FRESULT res = check_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->obj.fs;
    res = ff_check_writable(fs);
    if (res != FR_OK || fp->fptr >= fp->obj.objsize) {
        return res;
    }
    // Truncating to nothing frees the whole chain and leaves the file without a start cluster, so
    // the next write begins a new one. Otherwise the cluster holding byte fptr-1 is kept, and what
    // follows it is freed.
    if (fp->fptr == 0) {
        res = ff_remove_chain(fs, fp->obj.sclust, 0);
        fp->obj.sclust = 0;
        fp->clust = 0;
    } else {
        DWORD ncl = ff_get_fat(fs, fp->clust);
        if (ncl <= 1 || ncl == CLUST_DISK_ERR) {
            res = ff_chain_error(ncl);
        } else if (ncl < fs->n_fatent) {
            res = ff_remove_chain(fs, ncl, fp->clust);
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
    // A changed buffer may belong to a cluster that was just freed. It is written now, while no
    // other file can have taken that cluster; a later flush could overwrite another file's data.
    if (res == FR_OK) {
        res = flush_buf(fp);
    }
    if (res != FR_OK) {
        fp->err = static_cast<BYTE>(res);
    }
    return res;
}

// ---------------------------------------------------------------------------
// Free space.

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = ff_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // The count is taken by reading the FAT only if it is unknown; afterwards take_cluster and
    // ff_remove_chain keep it up to date.
    if (!free_count_known(fs)) {
        DWORD nfree = 0;
        // FAT12 entries can straddle two sectors, so they go through ff_get_fat one by one. The
        // wider entries divide a sector evenly, and moving the window to the same sector again
        // costs no disk access.
        if (fs->fs_type == FS_FAT12) {
            for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
                DWORD stat = ff_get_fat(fs, clst);
                if (stat == CLUST_DISK_ERR) {
                    return FR_DISK_ERR;
                }
                if (stat == 0) {
                    nfree++;
                }
            }
        } else {
            UINT per = fs->fs_type == FS_FAT16 ? FF_SS / 2 : FF_SS / 4;
            for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
                res = ff_move_window(fs, fs->fatbase + clst / per);
                if (res != FR_OK) {
                    return res;
                }
                UINT i = clst % per;
                DWORD v = fs->fs_type == FS_FAT16 ? ff_ld_word(fs->win + i * 2)
                                                  : (ff_ld_dword(fs->win + i * 4) & 0x0FFFFFFF);
                if (v == 0) {
                    nfree++;
                }
            }
        }
        fs->free_clst = nfree;
        // Marks the record as out of date, so that the next ff_sync_fs on a FAT32 volume with a
        // usable record stores the count and the next mounting need not count again.
        fs->fsi_flag |= 1;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}
