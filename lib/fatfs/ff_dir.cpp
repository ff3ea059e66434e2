// The FAT library's folders: directory entries, long and short names,
// path resolution, the folder calls and the volume label.
//
// A folder is an array of 32-byte entries: a file or folder is one
// short-name entry (8.3 name, attributes, times, first cluster, size),
// preceded by its long name, if it has one, as a run of long-name entries
// in descending order (the first on disk has LLEF set and the highest
// ordinal), each holding 13 UTF-16 units and the checksum of the short
// name. A long name counts only when the ordinals run down to 1 without a
// gap and every checksum matches the short name that follows; anything else
// is ignored and the short name stands alone. A first name byte of 0 ends
// the folder; DDEM marks a free entry.
#include <cstring>

#include "lib/fatfs/ff_internal.h"

// A folder has at most 65536 entries.
static constexpr DWORD MAX_DIR = 0x200000;
static constexpr DWORD NO_BLOCK = 0xFFFFFFFF;
// Long-name entries hold 13 UTF-16 units at these offsets; at most 20
// entries make a name of 255 units.
static constexpr BYTE lfn_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
static constexpr UINT MAX_LFN_ENTRIES = 20;
// Short numbered names ("NAME~N") are tried up to this N.
static constexpr DWORD MAX_NUMNAME = 999999;

// ---------------------------------------------------------------------------
// Directory entries.

DWORD ff_ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD cl = ff_ld_word(dir + DIR_FSTCLUSLO);
    if (fs->fs_type == FS_FAT32) {
        cl |= static_cast<DWORD>(ff_ld_word(dir + DIR_FSTCLUSHI)) << 16;
    }
    return cl;
}

void ff_st_clust(BYTE *dir, DWORD cl) {
    ff_st_word(dir + DIR_FSTCLUSLO, static_cast<WORD>(cl));
    ff_st_word(dir + DIR_FSTCLUSHI, static_cast<WORD>(cl >> 16));
}

// A folder's cluster as the library keeps it: 0 stands for the root.
static DWORD dir_cluster(const FATFS *fs, DWORD cl) {
    return (fs->fs_type == FS_FAT32 && cl == fs->dirbase) ? 0 : cl;
}

// Zero-fills cluster [clst] (a new folder); the window is left holding its
// first sector.
static FRESULT dir_clear(FATFS *fs, DWORD clst) {
    FRESULT res = ff_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    LBA_t sect = ff_clst2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    std::memset(fs->win, 0, FF_SS);
    fs->winsect = sect;
    for (UINT n = 0; n < fs->csize; n++) {
        DRESULT r = disk_write(fs->drv, fs->win, sect + n, 1);
        if (r != RES_OK) {
            fs->winsect = 0xFFFFFFFF;
            return ff_write_result(r);
        }
    }
    return FR_OK;
}

// Positions [dp] at byte offset [ofs] of its folder.
static FRESULT dir_sdi(DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= MAX_DIR || ofs % SZDIRE) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) {
        clst = fs->dirbase;
    }
    LBA_t sect;
    if (clst == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        sect = fs->dirbase;
    } else {
        DWORD csz = static_cast<DWORD>(fs->csize) * FF_SS;
        if (ff_chain_too_long(fs, ofs / csz)) {
            return FR_INT_ERR;
        }
        while (ofs >= csz) {
            clst = ff_get_fat(fs, clst);
            if (clst == CLUST_DISK_ERR) {
                return FR_DISK_ERR;
            }
            if (clst < 2 || clst >= fs->n_fatent) {
                return FR_INT_ERR;
            }
            ofs -= csz;
        }
        sect = ff_clst2sect(fs, clst);
        if (sect == 0) {
            return FR_INT_ERR;
        }
    }
    dp->clust = clst;
    dp->sect = sect + ofs / FF_SS;
    dp->dir = fs->win + ofs % FF_SS;
    return FR_OK;
}

// Moves [dp] to the next entry: FR_NO_FILE at the end of the folder, or,
// with [stretch], a new zeroed cluster is added (FR_DENIED when that is not
// possible: a full root folder or a full volume).
static FRESULT dir_next(DIR *dp, bool stretch) {
    FATFS *fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    if (ofs >= MAX_DIR) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (ofs % FF_SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
        } else if ((ofs / FF_SS & (fs->csize - 1U)) == 0) {
            if (ff_chain_too_long(fs, ofs / FF_SS / fs->csize)) {
                return FR_INT_ERR;
            }
            DWORD clst = ff_get_fat(fs, dp->clust);
            if (clst <= 1) {
                return FR_INT_ERR;
            }
            if (clst == CLUST_DISK_ERR) {
                return FR_DISK_ERR;
            }
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                // A folder has no size: its chain alone says how far it
                // goes, so the new cluster is cleared on the disk before
                // the folder's chain reaches it. Cut in between, the volume
                // only holds a cluster that no file owns.
                clst = ff_take_cluster(fs, dp->clust);
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == 1 || clst == CLUST_DISK_ERR) {
                    return ff_chain_error(clst);
                }
                FRESULT res = dir_clear(fs, clst);
                if (res == FR_OK) {
                    res = ff_link_cluster(fs, dp->clust, clst);
                }
                if (res == FR_OK) {
                    // The window held the link; callers find the new
                    // cluster's first sector there, as dir_clear left it.
                    res = ff_move_window(fs, ff_clst2sect(fs, clst));
                }
                if (res != FR_OK) {
                    return res;
                }
            }
            dp->clust = clst;
            dp->sect = ff_clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % FF_SS;
    return FR_OK;
}

// Finds [n] consecutive free entries, growing the folder if needed; [dp] is
// left on the last of them.
static FRESULT dir_alloc(DIR *dp, UINT n) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT n_free = 0;
    while (res == FR_OK) {
        res = ff_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        if (dp->dir[DIR_NAME] == DDEM || dp->dir[DIR_NAME] == 0) {
            if (++n_free == n) {
                return FR_OK;
            }
        } else {
            n_free = 0;
        }
        res = dir_next(dp, true);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

static BYTE sfn_sum(const BYTE *dir) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) {
        sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + dir[n]);
    }
    return sum;
}

static bool lfn_ord_ok(BYTE ord) {
    ord &= static_cast<BYTE>(~LLEF);
    return ord >= 1 && ord <= MAX_LFN_ENTRIES;
}

// Stores the 13 units of long-name entry [dir] in [lfn] at their place.
static bool pick_lfn(WCHAR *lfn, const BYTE *dir) {
    if (ff_ld_word(dir + LDIR_FSTCLUSLO) != 0 || !lfn_ord_ok(dir[LDIR_ORD])) {
        return false;
    }
    UINT i = ((dir[LDIR_ORD] & ~LLEF) - 1U) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ff_ld_word(dir + lfn_offsets[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN) {
                return false;
            }
            lfn[i++] = wc = uc;
        }
    }
    if ((dir[LDIR_ORD] & LLEF) && wc != 0) {
        if (i > FF_MAX_LFN) {
            return false;
        }
        lfn[i] = 0;
    }
    return true;
}

// Compares long-name entry [dir] with its part of [lfn], ignoring case.
static bool cmp_lfn(const WCHAR *lfn, const BYTE *dir) {
    if (ff_ld_word(dir + LDIR_FSTCLUSLO) != 0 || !lfn_ord_ok(dir[LDIR_ORD])) {
        return false;
    }
    UINT i = ((dir[LDIR_ORD] & ~LLEF) - 1U) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ff_ld_word(dir + lfn_offsets[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN || ff_wtoupper(uc) != ff_wtoupper(lfn[i++])) {
                return false;
            }
            wc = uc;
        }
    }
    return !((dir[LDIR_ORD] & LLEF) && wc != 0 && lfn[i] != 0);
}

static void put_lfn(const WCHAR *lfn, BYTE *dir, BYTE ord, BYTE sum) {
    dir[LDIR_CHKSUM] = sum;
    dir[LDIR_ATTR] = AM_LFN;
    dir[LDIR_TYPE] = 0;
    ff_st_word(dir + LDIR_FSTCLUSLO, 0);
    UINT i = (ord - 1U) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        ff_st_word(dir + lfn_offsets[s], wc);
        if (wc == 0) {
            wc = 0xFFFF;
        }
    }
    if (wc == 0xFFFF || lfn[i] == 0) {
        ord |= LLEF;
    }
    dir[LDIR_ORD] = ord;
}

// The short name of entry [dir] as UTF-16 "NAME.EXT" in [out] (13 units
// with the terminator), optionally with the NT lower-case flags applied.
static UINT sfn_to_wide(const BYTE *dir, WCHAR *out, bool apply_case) {
    UINT j = 0;
    BYTE nt = apply_case ? dir[DIR_NTRES] : 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = dir[i];
        if (c == ' ') {
            continue;
        }
        if (i == 0 && c == RDDEM) {
            c = DDEM;
        }
        if (i == 8) {
            out[j++] = '.';
        }
        WCHAR wc = ff_oem2uni(c);
        if (wc >= 'A' && wc <= 'Z' && (nt & (i >= 8 ? NT_LOWER_EXT : NT_LOWER_BODY))) {
            wc = static_cast<WCHAR>(wc + 0x20);
        }
        out[j++] = wc;
    }
    out[j] = 0;
    return j;
}

static bool wide_equal_nocase(const WCHAR *a, const WCHAR *b) {
    for (;; a++, b++) {
        if (ff_wtoupper(*a) != ff_wtoupper(*b)) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

// Reads entries from the current position of [dp] to the next file or
// folder (or, with [vol], the volume label). On success the window holds
// it, fs->lfnbuf its long name (empty when it has none) and dp->blk_ofs
// the offset of its first long-name entry (NO_BLOCK without one).
static FRESULT dir_read(DIR *dp, bool vol) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF;
    BYTE sum = 0xFF;
    while (dp->sect) {
        res = ff_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        const BYTE *dir = dp->dir;
        BYTE c = dir[DIR_NAME];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dir[DIR_ATTR] & AM_MASK;
        if (c == DDEM) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (vol) {
                ord = 0xFF;
            } else {
                if (c & LLEF) {
                    sum = dir[LDIR_CHKSUM];
                    c &= static_cast<BYTE>(~LLEF);
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == dir[LDIR_CHKSUM] && pick_lfn(fs->lfnbuf, dir)) ? ord - 1 : 0xFF;
            }
        } else {
            bool is_vol = (a & AM_VOL) != 0;
            if (vol) {
                if (is_vol && c != '.') {
                    res = FR_OK;
                    break;
                }
            } else if (!is_vol && c != '.') {
                if (!(ord == 0 && sum == sfn_sum(dir))) {
                    fs->lfnbuf[0] = 0;
                    dp->blk_ofs = NO_BLOCK;
                }
                res = FR_OK;
                break;
            }
            ord = 0xFF;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) {
            break;
        }
    }
    if (res != FR_OK) {
        dp->sect = 0;
    }
    return res;
}

// Finds the name in fs->lfnbuf in the folder of [dp], comparing long names
// and short names without regard to case. On a match dp->blk_ofs is the
// entry's first long-name entry whenever it has a valid long name, even if
// it matched by its short name, so that removing it removes the long name.
static FRESULT dir_find(DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    BYTE ord = 0xFF;
    BYTE sum = 0xFF;
    bool lfn_match = false;
    dp->blk_ofs = NO_BLOCK;
    do {
        res = ff_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        const BYTE *dir = dp->dir;
        BYTE c = dir[DIR_NAME];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dir[DIR_ATTR] & AM_MASK;
        if (c == DDEM || (a != AM_LFN && (a & AM_VOL))) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = dir[LDIR_CHKSUM];
                c &= static_cast<BYTE>(~LLEF);
                ord = c;
                dp->blk_ofs = dp->dptr;
                lfn_match = true;
            }
            if (c == ord && sum == dir[LDIR_CHKSUM] && lfn_ord_ok(c) && ff_ld_word(dir + LDIR_FSTCLUSLO) == 0) {
                if (lfn_match && !cmp_lfn(fs->lfnbuf, dir)) {
                    lfn_match = false;
                }
                ord--;
            } else {
                ord = 0xFF;
            }
        } else if (c != '.') {
            bool has_lfn = ord == 0 && sum == sfn_sum(dir);
            if (has_lfn && lfn_match) {
                break;
            }
            WCHAR sfn[13];
            sfn_to_wide(dir, sfn, false);
            if (wide_equal_nocase(sfn, fs->lfnbuf)) {
                if (!has_lfn) {
                    dp->blk_ofs = NO_BLOCK;
                }
                break;
            }
            ord = 0xFF;
        } else {
            ord = 0xFF;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

// Whether a file or folder entry in [dp]'s folder has the short name [fn].
static FRESULT sfn_exists(const DIR *dp, const BYTE *fn, bool *exists) {
    DIR d = *dp;
    FRESULT res = dir_sdi(&d, 0);
    *exists = false;
    while (res == FR_OK) {
        res = ff_move_window(d.obj.fs, d.sect);
        if (res != FR_OK) {
            return res;
        }
        BYTE c = d.dir[DIR_NAME];
        if (c == 0) {
            return FR_OK;
        }
        if (c != DDEM && (d.dir[DIR_ATTR] & AM_MASK) != AM_LFN && std::memcmp(d.dir, fn, 11) == 0) {
            *exists = true;
            return FR_OK;
        }
        res = dir_next(&d, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

// Gives dp->fn a free numbered short name "BASE~N.EXT".
static FRESULT gen_numname(DIR *dp) {
    BYTE base[8];
    std::memcpy(base, dp->fn, 8);
    UINT blen = 8;
    while (blen > 0 && base[blen - 1] == ' ') {
        blen--;
    }
    for (DWORD n = 1; n <= MAX_NUMNAME; n++) {
        char suffix[8];
        UINT slen = 0;
        for (DWORD v = n; v; v /= 10) {
            suffix[slen++] = static_cast<char>('0' + v % 10);
        }
        suffix[slen++] = '~';
        UINT keep = blen < 8 - slen ? blen : 8 - slen;
        BYTE *fn = dp->fn;
        std::memset(fn, ' ', 8);
        std::memcpy(fn, base, keep);
        for (UINT i = 0; i < slen; i++) {
            fn[keep + i] = static_cast<BYTE>(suffix[slen - 1 - i]);
        }
        bool exists;
        FRESULT res = sfn_exists(dp, fn, &exists);
        if (res != FR_OK) {
            return res;
        }
        if (!exists) {
            return FR_OK;
        }
    }
    return FR_DENIED;
}

// Adds the entries for the name in fs->lfnbuf / dp->fn; [dp] is left on
// the new short-name entry, zeroed but for its name.
FRESULT ff_dir_register(DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    UINT len = 0;
    while (fs->lfnbuf[len]) {
        len++;
    }
    FRESULT res;
    if (dp->fn[NSFLAG] & NS_LOSS) {
        res = gen_numname(dp);
        if (res != FR_OK) {
            return res;
        }
    }
    UINT n_ent = (dp->fn[NSFLAG] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, n_ent);
    if (res == FR_OK && --n_ent) {
        res = dir_sdi(dp, dp->dptr - n_ent * SZDIRE);
        if (res == FR_OK) {
            BYTE sum = sfn_sum(dp->fn);
            do {
                res = ff_move_window(fs, dp->sect);
                if (res != FR_OK) {
                    break;
                }
                put_lfn(fs->lfnbuf, dp->dir, static_cast<BYTE>(n_ent), sum);
                fs->wflag = 1;
                res = dir_next(dp, false);
            } while (res == FR_OK && --n_ent);
        }
    }
    if (res == FR_OK) {
        res = ff_move_window(fs, dp->sect);
        if (res == FR_OK) {
            std::memset(dp->dir, 0, SZDIRE);
            std::memcpy(dp->dir + DIR_NAME, dp->fn, 11);
            if (!(dp->fn[NSFLAG] & NS_LFN)) {
                dp->dir[DIR_NTRES] = dp->fn[NSFLAG] & (NS_BODY | NS_EXT);
            }
            fs->wflag = 1;
        }
    }
    return res;
}

// Marks the entry of [dp] and its long-name entries deleted.
static FRESULT dir_remove(DIR *dp) {
    FATFS *fs = dp->obj.fs;
    DWORD last = dp->dptr;
    FRESULT res = (dp->blk_ofs == NO_BLOCK) ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = ff_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        dp->dir[DIR_NAME] = DDEM;
        fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Puts UTF-16 [src] into [out] of [size] bytes as UTF-8; characters that
// do not fit become '?' if that fits, else are dropped.
static void wide_to_utf8(const WCHAR *src, char *out, UINT size) {
    UINT j = 0;
    for (UINT i = 0; src[i]; i++) {
        DWORD cp = src[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00U);
            i++;
        }
        char tmp[4];
        UINT n = ff_utf8_put(cp, tmp);
        if (j + n < size) {
            std::memcpy(out + j, tmp, n);
            j += n;
        } else if (j + 1 < size) {
            out[j++] = '?';
        }
    }
    out[j] = 0;
}

static void get_fileinfo(const DIR *dp, FILINFO *fno) {
    const FATFS *fs = dp->obj.fs;
    const BYTE *dir = dp->dir;
    WCHAR sfn[13];
    sfn_to_wide(dir, sfn, false);
    wide_to_utf8(sfn, fno->altname, sizeof fno->altname);
    if (dp->blk_ofs != NO_BLOCK && fs->lfnbuf[0]) {
        wide_to_utf8(fs->lfnbuf, fno->fname, sizeof fno->fname);
    } else {
        sfn_to_wide(dir, sfn, true);
        wide_to_utf8(sfn, fno->fname, sizeof fno->fname);
    }
    fno->fattrib = dir[DIR_ATTR] & AM_MASK;
    fno->fsize = ff_ld_dword(dir + DIR_FILESIZE);
    fno->ftime = ff_ld_word(dir + DIR_MODTIME);
    fno->fdate = ff_ld_word(dir + DIR_MODTIME + 2);
}

// After dir_find, reads the entry's long name from the disk (dir_find only
// compared it) so that its own spelling is reported.
static FRESULT reload_lfn(DIR *dp) {
    if (dp->blk_ofs == NO_BLOCK) {
        dp->obj.fs->lfnbuf[0] = 0;
        return FR_OK;
    }
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    return res == FR_OK ? dir_read(dp, false) : res;
}

// ---------------------------------------------------------------------------
// Names and paths.

static bool is_lower(WCHAR c) {
    return c >= 'a' && c <= 'z';
}
static bool is_upper(WCHAR c) {
    return c >= 'A' && c <= 'Z';
}

// Converts lfn[from, to) to short-name characters in [dst] (room for
// [max]); sets NS_LOSS|NS_LFN in *cf when the field loses anything, and
// case bits 1 (lower) / 2 (upper) in *casebits.
static void sfn_field(const WCHAR *lfn, UINT from, UINT to, BYTE *dst, UINT max, BYTE *cf, BYTE *casebits) {
    UINT n = 0;
    for (UINT i = from; i < to; i++) {
        WCHAR wc = lfn[i];
        if (wc == ' ' || wc == '.') {
            *cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (n >= max) {
            *cf |= NS_LOSS | NS_LFN;
            break;
        }
        if (wc >= 0x80 || std::strchr("+,;=[]", static_cast<char>(wc))) {
            wc = '_';
            *cf |= NS_LOSS | NS_LFN;
        } else if (is_upper(wc)) {
            *casebits |= 2;
        } else if (is_lower(wc)) {
            *casebits |= 1;
            wc = static_cast<WCHAR>(wc - 0x20);
        }
        dst[n++] = static_cast<BYTE>(wc);
    }
}

// Takes one segment of the path at *path into fs->lfnbuf and its short
// form into dp->fn, and moves *path past it and its separators.
static FRESULT create_name(DIR *dp, const char **path) {
    WCHAR *lfn = dp->obj.fs->lfnbuf;
    const char *p = *path;
    UINT di = 0;
    for (;;) {
        if (*p == 0 || *p == '/' || *p == '\\') {
            break;
        }
        DWORD uc = ff_utf8_next(&p);
        bool forbidden = uc < 0x80 && std::strchr("\"*:<>?|", static_cast<int>(uc)) != nullptr;
        if (uc == 0xFFFFFFFF || uc < 0x20 || uc == 0x7F || forbidden) {
            return FR_INVALID_NAME;
        }
        UINT need = uc >= 0x10000 ? 2 : 1;
        if (di + need > FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        if (uc >= 0x10000) {
            uc -= 0x10000;
            lfn[di++] = static_cast<WCHAR>(0xD800 | uc >> 10);
            lfn[di++] = static_cast<WCHAR>(0xDC00 | (uc & 0x3FF));
        } else {
            lfn[di++] = static_cast<WCHAR>(uc);
        }
    }
    while (*p == '/' || *p == '\\') {
        p++;
    }
    *path = p;
    BYTE cf = (*p == 0) ? NS_LAST : 0;
    BYTE *sfn = dp->fn;
    std::memset(sfn, ' ', 11);
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        for (UINT i = 0; i < di; i++) {
            sfn[i] = '.';
        }
        sfn[NSFLAG] = cf | NS_DOT;
        return FR_OK;
    }
    // Trailing spaces and dots are not part of a FAT name.
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        di--;
    }
    if (di == 0) {
        return FR_INVALID_NAME;
    }
    lfn[di] = 0;

    UINT start = 0;
    while (lfn[start] == ' ' || lfn[start] == '.') {
        start++;
    }
    if (start > 0) {
        cf |= NS_LOSS | NS_LFN;
    }
    UINT dot = di;
    for (UINT i = di; i > start; i--) {
        if (lfn[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    BYTE base_case = 0;
    BYTE ext_case = 0;
    sfn_field(lfn, start, dot, sfn, 8, &cf, &base_case);
    if (dot < di) {
        sfn_field(lfn, dot + 1, di, sfn + 8, 3, &cf, &ext_case);
    }
    if (sfn[0] == ' ') {
        sfn[0] = '_';
        cf |= NS_LOSS | NS_LFN;
    }
    if (!(cf & NS_LOSS)) {
        if (base_case == 3 || ext_case == 3) {
            cf |= NS_LFN;
        } else {
            if (base_case == 1) {
                cf |= NS_BODY;
            }
            if (ext_case == 1) {
                cf |= NS_EXT;
            }
        }
    }
    sfn[NSFLAG] = cf;
    return FR_OK;
}

// The parent folder of folder cluster [clst] (0 = root), from its ".."
// entry.
static FRESULT parent_of(FATFS *fs, DWORD clst, DWORD *parent) {
    LBA_t sect = ff_clst2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    FRESULT res = ff_move_window(fs, sect);
    if (res != FR_OK) {
        return res;
    }
    const BYTE *e = fs->win + SZDIRE;
    if (e[0] != '.' || e[1] != '.') {
        return FR_INT_ERR;
    }
    *parent = dir_cluster(fs, ff_ld_clust(fs, e));
    return FR_OK;
}

// Follows [path] from the root or the current folder. On FR_OK either the
// window holds the entry found (dp on it) or dp->fn has NS_NONAME and
// dp->obj.sclust is the folder the path named. FR_NO_FILE: the last
// segment does not exist (its name is ready in dp->fn for dir_register);
// FR_NO_PATH: a folder on the way does not.
FRESULT ff_follow_path(DIR *dp, const char *path) {
    FATFS *fs = dp->obj.fs;
    const char *p = path;
    if (*p == '/' || *p == '\\') {
        while (*p == '/' || *p == '\\') {
            p++;
        }
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = fs->cdir;
    }
    dp->blk_ofs = NO_BLOCK;
    if (*p == 0) {
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &p);
        if (res != FR_OK) {
            return res;
        }
        BYTE ns = dp->fn[NSFLAG];
        if (ns & NS_DOT) {
            if (dp->fn[1] == '.' && dp->obj.sclust != 0) {
                DWORD parent;
                res = parent_of(fs, dp->obj.sclust, &parent);
                if (res != FR_OK) {
                    return res;
                }
                dp->obj.sclust = parent;
            }
            if (ns & NS_LAST) {
                dp->fn[NSFLAG] = NS_NONAME;
                return dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        if (res != FR_OK) {
            return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        }
        if (ns & NS_LAST) {
            return FR_OK;
        }
        if (!(dp->dir[DIR_ATTR] & AM_DIR)) {
            return FR_NO_PATH;
        }
        dp->obj.sclust = dir_cluster(fs, ff_ld_clust(fs, dp->dir));
    }
}

void ff_set_times(BYTE *dir, DWORD tm, bool created) {
    if (created) {
        dir[DIR_CRTTIME10] = 0;
        ff_st_dword(dir + DIR_CRTTIME, tm);
    }
    ff_st_dword(dir + DIR_MODTIME, tm);
    ff_st_word(dir + DIR_LSTACCDATE, static_cast<WORD>(tm >> 16));
}

// ---------------------------------------------------------------------------
// Folders.

FRESULT f_opendir(FATFS *fs, DIR *dp, const TCHAR *path) {
    if (!dp) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = ff_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    dp->obj.fs = fs;
    res = ff_follow_path(dp, path);
    if (res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
        if (dp->dir[DIR_ATTR] & AM_DIR) {
            dp->obj.sclust = dir_cluster(fs, ff_ld_clust(fs, dp->dir));
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) {
        dp->obj.id = fs->id;
        res = dir_sdi(dp, 0);
    }
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_closedir(DIR *dp) {
    FRESULT res = ff_validate(dp ? &dp->obj : nullptr);
    if (res == FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_readdir(DIR *dp, FILINFO *fno) {
    FRESULT res = ff_validate(dp ? &dp->obj : nullptr);
    if (res != FR_OK) {
        return res;
    }
    if (!fno) {
        return dir_sdi(dp, 0);
    }
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    get_fileinfo(dp, fno);
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    FRESULT res = ff_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    res = ff_find_entry(fs, &dj, path);
    if (res == FR_OK && fno) {
        res = reload_lfn(&dj);
        if (res == FR_OK) {
            get_fileinfo(&dj, fno);
        }
    }
    return res;
}

FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    FRESULT res = ff_check_changeable(fs);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    res = ff_find_entry(fs, &dj, path);
    if (res != FR_OK) {
        return res;
    }
    if (dj.dir[DIR_ATTR] & AM_RDO) {
        return FR_DENIED;
    }
    res = ff_sync_writer_of(fs, dj.dir, true);
    if (res != FR_OK) {
        return res;
    }
    DWORD dclst = ff_ld_clust(fs, dj.dir);
    if (dj.dir[DIR_ATTR] & AM_DIR) {
        if (dclst == fs->cdir || dclst == 0) {
            return FR_DENIED;
        }
        DIR sdj;
        sdj.obj.fs = fs;
        sdj.obj.sclust = dclst;
        res = dir_sdi(&sdj, 0);
        if (res == FR_OK) {
            res = dir_read(&sdj, false);
            if (res == FR_OK) {
                return FR_DENIED; // not empty
            }
            if (res == FR_NO_FILE) {
                res = FR_OK;
            }
        }
        if (res != FR_OK) {
            return res;
        }
    }
    res = dir_remove(&dj);
    // A start cluster outside the volume names no chain: the entry of a
    // damaged file can still be removed.
    if (res == FR_OK && dclst >= 2 && dclst < fs->n_fatent) {
        res = ff_remove_chain(fs, dclst, 0);
    }
    if (res == FR_OK) {
        res = ff_sync_fs(fs);
    }
    return res;
}

FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = ff_check_changeable(fs);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    dj.obj.fs = fs;
    res = ff_follow_path(&dj, path);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    DWORD dcl = ff_create_chain(fs, 0);
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == 1 || dcl == CLUST_DISK_ERR) {
        return ff_chain_error(dcl);
    }
    DWORD tm = get_fattime();
    res = dir_clear(fs, dcl);
    if (res == FR_OK) {
        BYTE *d = fs->win;
        std::memset(d + DIR_NAME, ' ', 11);
        d[DIR_NAME] = '.';
        d[DIR_ATTR] = AM_DIR;
        ff_set_times(d, tm, true);
        ff_st_clust(d, dcl);
        std::memcpy(d + SZDIRE, d, SZDIRE);
        d[SZDIRE + 1] = '.';
        ff_st_clust(d + SZDIRE, dj.obj.sclust);
        fs->wflag = 1;
        res = ff_dir_register(&dj);
    }
    if (res == FR_OK) {
        dj.dir[DIR_ATTR] = AM_DIR;
        ff_set_times(dj.dir, tm, true);
        ff_st_clust(dj.dir, dcl);
        fs->wflag = 1;
        res = ff_sync_fs(fs);
    } else {
        ff_remove_chain(fs, dcl, 0);
        ff_sync_fs(fs);
    }
    return res;
}

// Whether folder [anc] (not the root) is [clst] or one of its ancestors.
static FRESULT is_ancestor(FATFS *fs, DWORD anc, DWORD clst, bool *yes) {
    *yes = false;
    for (DWORD steps = 0; clst != 0; steps++) {
        if (clst == anc) {
            *yes = true;
            return FR_OK;
        }
        if (steps > fs->n_fatent) {
            return FR_INT_ERR;
        }
        FRESULT res = parent_of(fs, clst, &clst);
        if (res != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}

FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FRESULT res = ff_check_changeable(fs);
    if (res != FR_OK) {
        return res;
    }
    DIR djo;
    res = ff_find_entry(fs, &djo, path_old);
    if (res == FR_OK) {
        res = ff_sync_writer_of(fs, djo.dir, true);
    }
    if (res != FR_OK) {
        return res;
    }
    BYTE entry[SZDIRE];
    std::memcpy(entry, djo.dir, SZDIRE);
    DIR djn;
    djn.obj.fs = fs;
    res = ff_follow_path(&djn, path_new);
    if (res == FR_OK) {
        if (djn.fn[NSFLAG] & NS_NONAME) {
            return FR_INVALID_NAME;
        }
        // The same entry under another spelling: only the name changes.
        if (djn.obj.sclust != djo.obj.sclust || djn.dptr != djo.dptr) {
            return FR_EXIST;
        }
        res = FR_NO_FILE;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    DWORD dcl = ff_ld_clust(fs, entry);
    bool is_dir = (entry[DIR_ATTR] & AM_DIR) != 0;
    if (is_dir && djn.obj.sclust != djo.obj.sclust) {
        bool inside;
        res = is_ancestor(fs, dcl, djn.obj.sclust, &inside);
        if (res != FR_OK) {
            return res;
        }
        if (inside) {
            return FR_INVALID_NAME; // a folder cannot move into itself
        }
    }
    // A folder that moves gets a new ".." entry; one whose cluster is not on
    // the volume is refused before anything changes.
    bool moves_folder = is_dir && djn.obj.sclust != djo.obj.sclust;
    LBA_t sect = moves_folder ? ff_clst2sect(fs, dcl) : 0;
    if (moves_folder && sect == 0) {
        return FR_INT_ERR;
    }
    res = ff_dir_register(&djn);
    if (res != FR_OK) {
        return res;
    }
    BYTE *dir = djn.dir;
    std::memcpy(dir + DIR_CRTTIME10, entry + DIR_CRTTIME10, SZDIRE - DIR_CRTTIME10);
    dir[DIR_ATTR] = is_dir ? entry[DIR_ATTR] : static_cast<BYTE>(entry[DIR_ATTR] | AM_ARC);
    fs->wflag = 1;
    if (moves_folder) {
        res = ff_move_window(fs, sect);
        if (res != FR_OK) {
            return res;
        }
        BYTE *dotdot = fs->win + SZDIRE;
        if (dotdot[0] == '.' && dotdot[1] == '.') {
            ff_st_clust(dotdot, djn.obj.sclust);
            fs->wflag = 1;
        }
    }
    res = dir_remove(&djo);
    if (res == FR_OK) {
        res = ff_sync_fs(fs);
    }
    return res;
}

FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = ff_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    dj.obj.fs = fs;
    res = ff_follow_path(&dj, path);
    if (res == FR_OK) {
        if (dj.fn[NSFLAG] & NS_NONAME) {
            fs->cdir = dj.obj.sclust;
        } else if (dj.dir[DIR_ATTR] & AM_DIR) {
            fs->cdir = dir_cluster(fs, ff_ld_clust(fs, dj.dir));
        } else {
            res = FR_NO_PATH;
        }
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    FRESULT res = ff_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    if (len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    // The names are put together from the end of the buffer.
    UINT pos = len;
    DIR dj;
    dj.obj.fs = fs;
    DWORD ccl = fs->cdir;
    FILINFO fno;
    for (DWORD steps = 0; ccl != 0; steps++) {
        if (steps > fs->n_fatent) {
            return FR_INT_ERR;
        }
        DWORD pcl;
        res = parent_of(fs, ccl, &pcl);
        if (res != FR_OK) {
            return res;
        }
        dj.obj.sclust = pcl;
        res = dir_sdi(&dj, 0);
        bool found = false;
        while (res == FR_OK) {
            res = dir_read(&dj, false);
            if (res != FR_OK) {
                break;
            }
            if ((dj.dir[DIR_ATTR] & AM_DIR) && ff_ld_clust(fs, dj.dir) == ccl) {
                found = true;
                break;
            }
            res = dir_next(&dj, false);
        }
        if (res == FR_NO_FILE || (res == FR_OK && !found)) {
            return FR_INT_ERR;
        }
        if (res != FR_OK) {
            return res;
        }
        get_fileinfo(&dj, &fno);
        UINT n = static_cast<UINT>(std::strlen(fno.fname));
        if (pos < n + 2) {
            return FR_NOT_ENOUGH_CORE;
        }
        pos -= n;
        std::memcpy(buff + pos, fno.fname, n);
        buff[--pos] = '/';
        ccl = pcl;
    }
    if (pos == len) {
        buff[0] = '/';
        buff[1] = 0;
        return FR_OK;
    }
    UINT n = len - pos;
    std::memmove(buff, buff + pos, n);
    buff[n] = 0;
    return FR_OK;
}

FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    FRESULT res = ff_check_changeable(fs);
    if (res != FR_OK) {
        return res;
    }
    DIR dj;
    res = ff_find_entry(fs, &dj, path);
    if (res == FR_OK) {
        ff_st_word(dj.dir + DIR_MODTIME, fno->ftime);
        ff_st_word(dj.dir + DIR_MODTIME + 2, fno->fdate);
        fs->wflag = 1;
        res = ff_sync_fs(fs);
    }
    return res;
}

// ---------------------------------------------------------------------------
// Volume label.

static UINT label_offset(const FATFS *fs) {
    return fs->fs_type == FS_FAT32 ? BS_VOLLAB32 : BS_VOLLAB;
}

FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = ff_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        DIR dj;
        dj.obj.fs = fs;
        dj.obj.sclust = 0;
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) {
            res = dir_read(&dj, true);
        }
        label[0] = 0;
        if (res == FR_OK) {
            WCHAR w[12];
            UINT n = 11;
            while (n > 0 && dj.dir[n - 1] == ' ') {
                n--;
            }
            for (UINT i = 0; i < n; i++) {
                BYTE c = dj.dir[i];
                w[i] = ff_oem2uni(i == 0 && c == RDDEM ? DDEM : c);
            }
            w[n] = 0;
            wide_to_utf8(w, label, 12);
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
    }
    if (vsn) {
        res = ff_move_window(fs, fs->volbase);
        if (res != FR_OK) {
            return res;
        }
        *vsn = ff_ld_dword(fs->win + (fs->fs_type == FS_FAT32 ? BS_VOLID32 : BS_VOLID));
    }
    return FR_OK;
}

// Writes the 11 label bytes into the boot sector at [sect], if it carries
// an extended boot record.
static FRESULT put_boot_label(FATFS *fs, LBA_t sect, const BYTE *lab) {
    FRESULT res = ff_move_window(fs, sect);
    if (res != FR_OK) {
        return res;
    }
    UINT sig = fs->fs_type == FS_FAT32 ? BS_BOOTSIG32 : BS_BOOTSIG;
    if (fs->win[sig] == 0x29 && ff_ld_word(fs->win + BS_55AA) == 0xAA55) {
        std::memcpy(fs->win + label_offset(fs), lab, 11);
        fs->wflag = 1;
    }
    return FR_OK;
}

FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    FRESULT res = ff_check_changeable(fs);
    if (res != FR_OK) {
        return res;
    }
    BYTE lab[11];
    std::memset(lab, ' ', 11);
    UINT n = 0;
    for (const char *p = label; *p;) {
        DWORD uc = ff_utf8_next(&p);
        if (uc == 0xFFFFFFFF || uc < 0x20 || uc == 0x7F || uc > 0xFFFF ||
            (uc < 0x80 && std::strchr("\"*+,./:;<=>?[\\]|", static_cast<int>(uc)))) {
            return FR_INVALID_NAME;
        }
        BYTE b = ff_uni2oem(ff_wtoupper(static_cast<WCHAR>(uc)));
        if (b == 0 || n >= 11) {
            return FR_INVALID_NAME;
        }
        lab[n++] = b;
    }
    while (n > 0 && lab[n - 1] == ' ') {
        n--;
    }
    if (n > 0 && lab[0] == ' ') {
        return FR_INVALID_NAME;
    }
    if (lab[0] == DDEM) {
        lab[0] = RDDEM;
    }
    DIR dj;
    dj.obj.fs = fs;
    dj.obj.sclust = 0;
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, true);
    }
    DWORD tm = get_fattime();
    if (res == FR_OK) {
        if (n > 0) {
            std::memcpy(dj.dir, lab, 11);
            ff_set_times(dj.dir, tm, false);
        } else {
            dj.dir[DIR_NAME] = DDEM;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n > 0) {
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) {
                std::memset(dj.dir, 0, SZDIRE);
                std::memcpy(dj.dir, lab, 11);
                dj.dir[DIR_ATTR] = AM_VOL;
                ff_set_times(dj.dir, tm, false);
                fs->wflag = 1;
            }
        }
    }
    if (res != FR_OK) {
        return res;
    }
    static constexpr BYTE no_name[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
    const BYTE *blab = n > 0 ? lab : no_name;
    res = put_boot_label(fs, fs->volbase, blab);
    if (res == FR_OK && fs->fs_type == FS_FAT32) {
        // The backup boot sector must stay identical to the boot sector.
        WORD bk = ff_ld_word(fs->win + BPB_BKBOOTSEC32);
        if (bk != 0 && bk != 0xFFFF && fs->volbase + bk < fs->fatbase) {
            res = put_boot_label(fs, fs->volbase + bk, blab);
        }
    }
    if (res == FR_OK) {
        res = ff_sync_fs(fs);
    }
    return res;
}
