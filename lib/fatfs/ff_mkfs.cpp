// Formatting a FAT volume. The layout is computed first (FAT type, cluster
// size, FAT size by fixed-point iteration so that the FAT covers exactly the
// clusters that remain after it), then written front to back: partition
// table (when asked), boot sector (and for FAT32 its FSInfo and backup
// copies), the FATs with their two reserved entries, and an empty root
// folder. The cluster counts keep a margin from the FAT12/16/32 boundaries
// so that every reader agrees on the type.
#include <cstring>

#include "lib/fatfs/ff_internal.h"

// With the margin taken off, FAT12 takes up to 4068 clusters, FAT16 4101 to 65508 and FAT32 65541
// or more. A count that falls in a gap, such as 4090, suits no type, so choose_layout must change
// the cluster size or the type.
static constexpr DWORD MAX_CLUST_12 = 4085 - 1 - 16;
static constexpr DWORD MIN_CLUST_16 = 4085 + 16;
static constexpr DWORD MAX_CLUST_16 = 65525 - 1 - 16;
static constexpr DWORD MIN_CLUST_32 = 65525 + 16;
static constexpr DWORD MAX_CLUST_32 = 0x0FFFFFF5 - 16;
static constexpr UINT MAX_CSIZE = 128; // sectors: 64 KiB clusters
// Volumes above this many sectors (512 MiB) get FAT32 when it is allowed.
static constexpr LBA_t FAT32_FROM = 1048576;
// Volumes up to this many sectors (about 4 MiB) get FAT12 by default.
static constexpr LBA_t FAT12_UP_TO = 8400;
// A partition table made here puts the volume at this sector: 1 MiB
// aligned on larger disks, the traditional track boundary on small ones.
static constexpr LBA_t ALIGNED_START = 2048;
// Equals the 63 sectors per track that put_chs and the boot sector assume.
static constexpr LBA_t TRACK_START = 63;
// Must stay above FAT32_BACKUP + 1, because the copies of the boot sector and FSInfo go to sectors
// 6 and 7 of the reserved area.
static constexpr UINT FAT32_RSVD = 32;
static constexpr UINT FAT32_BACKUP = 6;
// Goes into both BPB_MEDIA and the low byte of FAT entry 0, which have to agree.
static constexpr BYTE MEDIA = 0xF8;

static constexpr BYTE boot_code[] = {0xCD, 0x18, 0xEB, 0xFE}; // "boot the next device", then halt

// The caller sets fmt and csize, and compute_layout derives the rest from them. csize, rsvd and
// fatsz count sectors, with fatsz the size of one of the two FATs; n_root counts directory
// entries.
struct layout_t {
    BYTE fmt;
    DWORD csize;
    DWORD rsvd;
    DWORD n_root;
    DWORD fatsz;
    DWORD nclst;
};

// Gives only a starting point: it ignores the space taken by the FATs and root folder, and
// choose_layout halves or doubles the result when the real cluster count is out of range.
static DWORD default_csize(BYTE fmt, LBA_t sz_vol) {
    if (fmt == FS_FAT12) {
        DWORD cs = 1;
        // For 8400 sectors, 8400 / 2 = 4200 is still above 4068 and 8400 / 4 = 2100 is not, so the
        // clusters get 4 sectors.
        while (cs < MAX_CSIZE && sz_vol / cs > MAX_CLUST_12) {
            cs <<= 1;
        }
        return cs;
    }
    if (fmt == FS_FAT16) {
        constexpr struct {
            LBA_t up_to;
            DWORD cs;
        } table[] = {{32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64}};
        // The rows must stay in ascending order, since the first one that is large enough wins.
        for (const auto &row : table) {
            if (sz_vol <= row.up_to) {
                return row.cs;
            }
        }
        return 64;
    }
    constexpr struct {
        LBA_t up_to;
        DWORD cs;
    } table[] = {{532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}};
    for (const auto &row : table) {
        if (sz_vol <= row.up_to) {
            return row.cs;
        }
    }
    return 64;
}

// Fills in the sizes of [lay] (fmt and csize given); nclst 0 when nothing
// fits.
static void compute_layout(layout_t *lay, LBA_t sz_vol) {
    // A FAT32 root folder is an ordinary cluster chain, so it takes no fixed area and n_root is 0.
    if (lay->fmt == FS_FAT32) {
        lay->rsvd = FAT32_RSVD;
        lay->n_root = 0;
    } else {
        lay->rsvd = 1;
        lay->n_root = sz_vol >= 4096 ? 512 : 128;
    }
    DWORD root_secs = lay->n_root * SZDIRE / FF_SS;
    DWORD fatsz = 1;
    lay->nclst = 0;
    // Starts from a one-sector FAT and enlarges it to what the clusters need. A larger FAT leaves
    // fewer clusters, so the second pass settles at the latest, sometimes with a FAT slightly
    // larger than needed but never too small. Example: 8400 sectors, FAT12, csize 4: fatsz 1 gives
    // 2091 clusters needing 7 sectors; fatsz 7 gives 2088, which still need 7.
    for (;;) {
        uint64_t sys = lay->rsvd + 2ULL * fatsz + root_secs;
        if (sys >= sz_vol) {
            return;
        }
        DWORD nclst = static_cast<DWORD>((sz_vol - sys) / lay->csize);
        // The 2 added entries are the reserved ones at the start of the FAT. FAT12 entries take
        // one and a half bytes, so an odd count is rounded up to a whole byte.
        uint64_t bytes = lay->fmt == FS_FAT32   ? (nclst + 2ULL) * 4
                         : lay->fmt == FS_FAT16 ? (nclst + 2ULL) * 2
                                                : ((nclst + 2ULL) * 3 + 1) / 2;
        DWORD need = static_cast<DWORD>((bytes + FF_SS - 1) / FF_SS);
        if (need <= fatsz) {
            lay->fatsz = fatsz;
            lay->nclst = nclst;
            return;
        }
        fatsz = need;
    }
}

// Chooses the FAT type and cluster size for [sz_vol] sectors.
static FRESULT choose_layout(layout_t *lay, LBA_t sz_vol, BYTE opt, DWORD pau) {
    bool allow_fat = (opt & FM_FAT) != 0;
    bool allow_32 = (opt & FM_FAT32) != 0;
    // Neither flag set means that the caller leaves the type open.
    if (!allow_fat && !allow_32) {
        allow_fat = allow_32 = true;
    }
    bool auto_cs = pau == 0;
    if (allow_32 && (!allow_fat || sz_vol > FAT32_FROM)) {
        lay->fmt = FS_FAT32;
    } else {
        lay->fmt = sz_vol <= FAT12_UP_TO ? FS_FAT12 : FS_FAT16;
    }
    lay->csize = auto_cs ? default_csize(lay->fmt, sz_vol) : pau;
    // Each step either changes the cluster size monotonically or moves to
    // another type; a few dozen steps cover every case.
    for (UINT tries = 0; tries < 40; tries++) {
        compute_layout(lay, sz_vol);
        DWORD n = lay->nclst;
        if (n == 0) {
            // Only a size chosen here may be adjusted; one given by the caller is kept or the
            // format is refused.
            if (auto_cs && lay->csize > 1) {
                lay->csize >>= 1;
                continue;
            }
            return FR_MKFS_ABORTED;
        }
        switch (lay->fmt) {
        case FS_FAT32:
            if (n < MIN_CLUST_32) {
                if (auto_cs && lay->csize > 1) {
                    lay->csize >>= 1;
                    continue;
                }
                if (!allow_fat) {
                    return FR_MKFS_ABORTED;
                }
                // Without this the FAT16 case could switch back to FAT32, and a count between the
                // two ranges would bounce between the types until the tries ran out.
                allow_32 = false;
                lay->fmt = FS_FAT16;
                lay->csize = auto_cs ? default_csize(FS_FAT16, sz_vol) : pau;
                continue;
            }
            if (n > MAX_CLUST_32) {
                if (auto_cs && lay->csize < MAX_CSIZE) {
                    lay->csize <<= 1;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            return FR_OK;
        case FS_FAT16:
            if (n > MAX_CLUST_16) {
                // FAT16 stops at 64 sectors (32 KiB), below MAX_CSIZE; beyond that the volume
                // moves to FAT32 if the caller allows it.
                if (auto_cs && lay->csize < 64) {
                    lay->csize <<= 1;
                    continue;
                }
                if (!allow_32) {
                    return FR_MKFS_ABORTED;
                }
                lay->fmt = FS_FAT32;
                lay->csize = auto_cs ? default_csize(FS_FAT32, sz_vol) : pau;
                continue;
            }
            // Reached mostly with a size given by the caller: 4096-byte clusters on 20000 sectors
            // make 2493 clusters, too few for FAT16, so the type drops to FAT12 and the size is
            // kept.
            if (n < MIN_CLUST_16) {
                if (auto_cs && lay->csize > 1) {
                    lay->csize >>= 1;
                    continue;
                }
                lay->fmt = FS_FAT12;
                lay->csize = auto_cs ? default_csize(FS_FAT12, sz_vol) : pau;
                continue;
            }
            return FR_OK;
        default:
            // FAT12 needs no lower limit, as a count of 0 was handled above, and there is no step
            // back up to FAT16.
            if (n > MAX_CLUST_12) {
                if (auto_cs && lay->csize < MAX_CSIZE) {
                    lay->csize <<= 1;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            return FR_OK;
        }
    }
    return FR_MKFS_ABORTED;
}

// Packs a sector number into the three CHS bytes of a partition entry, for 255 heads and 63
// sectors per track. Sector 2048 is cylinder 0, head 32, sector 33, stored as 0x20 0x21 0x00. Past
// cylinder 1023 the field cannot hold the address, so the largest value stands in and readers rely
// on the LBA fields.
static void put_chs(BYTE *p, LBA_t lba) {
    DWORD cyl = lba / (255 * 63);
    if (cyl > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    DWORD head = lba / 63 % 255;
    DWORD sect = lba % 63 + 1;
    p[0] = static_cast<BYTE>(head);
    // The sector number, 1 to 63, fills the low six bits; bits 8 and 9 of the cylinder go into the
    // top two.
    p[1] = static_cast<BYTE>(sect | (cyl >> 2 & 0xC0));
    p[2] = static_cast<BYTE>(cyl);
}

static FRESULT write_sectors(FATFS *fs, const BYTE *buf, LBA_t sect, UINT count) {
    DRESULT r = disk_write(fs->drv, buf, sect, count);
    return r == RES_OK ? FR_OK : ff_write_result(r);
}

// Zero-fills [count] sectors from [sect], [nbuf] sectors of [buf] at a time.
static FRESULT clear_sectors(FATFS *fs, BYTE *buf, UINT nbuf, LBA_t sect, DWORD count) {
    // One clearing serves every write below, but it also destroys what the caller had in the
    // buffer, so that must be on the disk already. nbuf must be at least 1 or the loop would never
    // advance.
    std::memset(buf, 0, static_cast<size_t>(nbuf) * FF_SS);
    while (count > 0) {
        UINT n = count < nbuf ? count : nbuf;
        FRESULT res = write_sectors(fs, buf, sect, n);
        if (res != FR_OK) {
            return res;
        }
        sect += n;
        count -= n;
    }
    return FR_OK;
}

// Builds the sector in memory only. Fields not set here stay 0 from the memset, which matters for
// the size fields that exist in a 16-bit and a 32-bit form.
static void build_boot_sector(BYTE *b, const layout_t *lay, LBA_t b_vol, LBA_t sz_vol) {
    static constexpr char oem[] = "CORVANE ";
    static constexpr char label[] = "NO NAME    ";
    std::memset(b, 0, FF_SS);
    bool fat32 = lay->fmt == FS_FAT32;
    b[BS_JMPBOOT] = 0xEB;
    // The jump distance counts from the end of the two-byte instruction: 90 - 2 = 88 on FAT32, 62
    // - 2 = 60 otherwise.
    b[BS_JMPBOOT + 1] = static_cast<BYTE>((fat32 ? BS_BOOTCODE32 : BS_BOOTCODE) - 2);
    b[BS_JMPBOOT + 2] = 0x90;
    std::memcpy(b + BS_OEMNAME, oem, 8);
    ff_st_word(b + BPB_BYTSPERSEC, FF_SS);
    b[BPB_SECPERCLUS] = static_cast<BYTE>(lay->csize);
    ff_st_word(b + BPB_RSVDSECCNT, static_cast<WORD>(lay->rsvd));
    b[BPB_NUMFATS] = 2;
    ff_st_word(b + BPB_ROOTENTCNT, static_cast<WORD>(lay->n_root));
    // Just one of the two totals is filled in: 65535 sectors still go into the 16-bit field, 65536
    // into the 32-bit one. FAT32 uses the 32-bit field whatever the size.
    if (!fat32 && sz_vol < 0x10000) {
        ff_st_word(b + BPB_TOTSEC16, static_cast<WORD>(sz_vol));
    } else {
        ff_st_dword(b + BPB_TOTSEC32, sz_vol);
    }
    b[BPB_MEDIA] = MEDIA;
    ff_st_word(b + BPB_SECPERTRK, 63);
    ff_st_word(b + BPB_NUMHEADS, 255);
    ff_st_dword(b + BPB_HIDDSEC, b_vol);
    DWORD vsn = make_volid();
    if (fat32) {
        ff_st_dword(b + BPB_FATSZ32, lay->fatsz);
        ff_st_word(b + BPB_EXTFLAGS32, 0);
        ff_st_word(b + BPB_FSVER32, 0);
        ff_st_dword(b + BPB_ROOTCLUS32, 2);
        // This and the backup position are relative to the volume's start and must match where
        // f_mkfs writes those sectors.
        ff_st_word(b + BPB_FSINFO32, 1);
        ff_st_word(b + BPB_BKBOOTSEC32, FAT32_BACKUP);
        b[BS_DRVNUM32] = 0x80;
        b[BS_BOOTSIG32] = 0x29;
        ff_st_dword(b + BS_VOLID32, vsn);
        std::memcpy(b + BS_VOLLAB32, label, 11);
        std::memcpy(b + BS_FILSYSTYPE32, "FAT32   ", 8);
        std::memcpy(b + BS_BOOTCODE32, boot_code, sizeof boot_code);
    } else {
        // Even the largest FAT16 layout, 65508 clusters, needs only 256 sectors, so the value fits
        // a WORD.
        ff_st_word(b + BPB_FATSZ16, static_cast<WORD>(lay->fatsz));
        b[BS_DRVNUM] = 0x80;
        b[BS_BOOTSIG] = 0x29;
        ff_st_dword(b + BS_VOLID, vsn);
        std::memcpy(b + BS_VOLLAB, label, 11);
        std::memcpy(b + BS_FILSYSTYPE, lay->fmt == FS_FAT16 ? "FAT16   " : "FAT12   ", 8);
        std::memcpy(b + BS_BOOTCODE, boot_code, sizeof boot_code);
    }
    ff_st_word(b + BS_55AA, 0xAA55);
}

static void build_fsinfo(BYTE *b, const layout_t *lay) {
    std::memset(b, 0, FF_SS);
    ff_st_dword(b + FSI_LEADSIG, FSI_LEADSIG_VALUE);
    ff_st_dword(b + FSI_STRUCSIG, FSI_STRUCSIG_VALUE);
    ff_st_dword(b + FSI_FREE_COUNT, lay->nclst - 1); // the root folder holds cluster 2
    // The first cluster after the root folder's, as a hint for where to look for free space.
    ff_st_dword(b + FSI_NXT_FREE, 3);
    ff_st_dword(b + FSI_TRAILSIG, FSI_TRAILSIG_VALUE);
}

// The type byte of the partition entry. FAT16 has two, split at the same 65536 sectors as the
// total size fields in the boot sector.
static BYTE partition_type(const layout_t *lay, LBA_t sz_vol) {
    if (lay->fmt == FS_FAT32) {
        return 0x0C;
    }
    if (lay->fmt == FS_FAT16) {
        return sz_vol < 0x10000 ? 0x04 : 0x06;
    }
    return 0x01;
}

// No sector is written until the parameters, the disk and the layout have been checked, so a
// refusal up to that point leaves the disk's contents as they were; a failure after it leaves a
// partly written volume. [work] needs room for one sector, and a larger one clears the FATs in
// fewer writes.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    if (!fs || !work || len < FF_SS) {
        return FR_INVALID_PARAMETER;
    }
    // Drops the mounted state first, even if the call then fails. Clearing wflag discards a
    // changed window that could otherwise be written over the new volume, and the impossible
    // winsect keeps old contents from passing for a current sector.
    fs->fs_type = 0;
    fs->id++;
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    DWORD pau = 0;
    if (au != 0) {
        pau = au / FF_SS;
        // The size must be a whole number of sectors and a power of two: 4096 gives 8, and 8 & 7
        // is 0; 6144 gives 12, and 12 & 11 is 8, so it is refused.
        if (au % FF_SS || pau > MAX_CSIZE || (pau & (pau - 1))) {
            return FR_INVALID_PARAMETER;
        }
    }
    DSTATUS st = 0;
    if (disk_ioctl(fs->drv, IOCTL_INIT, &st) != RES_OK || (st & STA_NOINIT)) {
        return FR_NOT_READY;
    }
    FRESULT res = ff_check_writable(fs);
    if (res != FR_OK) {
        return res;
    }
    BYTE *buf = static_cast<BYTE *>(work);
    UINT nbuf = len / FF_SS;
    LBA_t b_vol;
    LBA_t sz_vol;
    bool make_table = false;
    // The table has four entries, so a higher number would point past it. 0 means the whole disk.
    if (fs->part > 4) {
        return FR_INVALID_PARAMETER;
    }
    if (fs->part > 0) {
        if (disk_read(fs->drv, buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE *pte = buf + MBR_TABLE + (fs->part - 1U) * SZ_PTE;
        b_vol = ff_ld_dword(pte + PTE_STLBA);
        sz_vol = ff_ld_dword(pte + PTE_SIZLBA);
        // The sum is taken in 64 bits because it could wrap in 32. Exactly 0x100000000 is allowed,
        // as the last sector is then 0xFFFFFFFF.
        if (ff_ld_word(buf + BS_55AA) != 0xAA55 || pte[PTE_SYSTYPE] == 0 || b_vol == 0 || sz_vol == 0 ||
            static_cast<uint64_t>(b_vol) + sz_vol > 0x100000000ULL) {
            return FR_MKFS_ABORTED;
        }
    } else {
        LBA_t sz_disk = 0;
        if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &sz_disk) != RES_OK) {
            return FR_DISK_ERR;
        }
        if (opt & FM_SFD) {
            b_vol = 0;
            sz_vol = sz_disk;
        } else {
            b_vol = sz_disk >= 0x10000 ? ALIGNED_START : TRACK_START;
            // Keeps the unsigned subtraction below from wrapping on a tiny disk.
            if (sz_disk <= b_vol) {
                return FR_MKFS_ABORTED;
            }
            sz_vol = sz_disk - b_vol;
            make_table = true;
        }
    }
    if (sz_vol < 64) {
        return FR_MKFS_ABORTED;
    }
    layout_t lay;
    res = choose_layout(&lay, sz_vol, opt, pau);
    if (res != FR_OK) {
        return res;
    }

    if (make_table) {
        // Sector 0 is replaced as a whole, so the other three partition entries become empty.
        std::memset(buf, 0, FF_SS);
        BYTE *pte = buf + MBR_TABLE;
        pte[PTE_BOOT] = 0;
        put_chs(pte + PTE_ST_HEAD, b_vol);
        pte[PTE_SYSTYPE] = partition_type(&lay, sz_vol);
        put_chs(pte + PTE_ED_HEAD, b_vol + sz_vol - 1);
        ff_st_dword(pte + PTE_STLBA, b_vol);
        ff_st_dword(pte + PTE_SIZLBA, sz_vol);
        ff_st_word(buf + BS_55AA, 0xAA55);
        res = write_sectors(fs, buf, 0, 1);
        if (res != FR_OK) {
            return res;
        }
    }

    // Reserved area: cleared, then the boot sector (and FAT32's records).
    res = clear_sectors(fs, buf, nbuf, b_vol, lay.rsvd);
    if (res != FR_OK) {
        return res;
    }
    build_boot_sector(buf, &lay, b_vol, sz_vol);
    res = write_sectors(fs, buf, b_vol, 1);
    if (res == FR_OK && lay.fmt == FS_FAT32) {
        // The backup is the same buffer, so it must be written before build_fsinfo overwrites it.
        res = write_sectors(fs, buf, b_vol + FAT32_BACKUP, 1);
        if (res == FR_OK) {
            build_fsinfo(buf, &lay);
            res = write_sectors(fs, buf, b_vol + 1, 1);
        }
        if (res == FR_OK) {
            res = write_sectors(fs, buf, b_vol + FAT32_BACKUP + 1, 1);
        }
    }
    if (res != FR_OK) {
        return res;
    }

    // The FATs: entry 0 holds the media byte, entry 1 an end of chain, and
    // on FAT32 entry 2 ends the root folder's chain.
    LBA_t sect = b_vol + lay.rsvd;
    for (UINT i = 0; i < 2; i++) {
        // The buffer still holds the boot sector or FSInfo on the first pass.
        std::memset(buf, 0, FF_SS);
        if (lay.fmt == FS_FAT32) {
            ff_st_dword(buf + 0, 0x0FFFFF00 | MEDIA);
            ff_st_dword(buf + 4, 0x0FFFFFFF);
            ff_st_dword(buf + 8, 0x0FFFFFFF);
        } else if (lay.fmt == FS_FAT16) {
            ff_st_word(buf + 0, 0xFF00 | MEDIA);
            ff_st_word(buf + 2, 0xFFFF);
        } else {
            // Two 12-bit entries share these three bytes: 0xF8 0xFF 0xFF reads as 0xFF8 and 0xFFF.
            buf[0] = MEDIA;
            buf[1] = 0xFF;
            buf[2] = 0xFF;
        }
        res = write_sectors(fs, buf, sect, 1);
        // Has to follow the write of the first sector, because clear_sectors zeroes the buffer
        // that held it.
        if (res == FR_OK && lay.fatsz > 1) {
            res = clear_sectors(fs, buf, nbuf, sect + 1, lay.fatsz - 1);
        }
        if (res != FR_OK) {
            return res;
        }
        // After the second pass this is the first sector behind both FATs, where the root area
        // begins, or on FAT32 cluster 2.
        sect += lay.fatsz;
    }

    // The empty root folder: the fixed area, or cluster 2 on FAT32.
    DWORD root_secs = lay.fmt == FS_FAT32 ? lay.csize : lay.n_root * SZDIRE / FF_SS;
    // Nothing beyond the root folder is cleared; old data stays in the other clusters, which the
    // FAT now marks as free.
    res = clear_sectors(fs, buf, nbuf, sect, root_secs);
    if (res != FR_OK) {
        return res;
    }
    // Success is reported only once the disk has flushed its own cache. fs_type is still 0, so the
    // new volume is not mounted here.
    return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}
