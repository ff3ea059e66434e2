// What the FAT library's own files share: little-endian field access, the
// on-disk offsets of the boot sector, partition table and directory
// entries, and the character helpers. Nothing here is for other users of
// the library.
#pragma once

#include "lib/fatfs/ff.h"

inline WORD ff_ld_word(const BYTE *p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD ff_ld_dword(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}
inline void ff_st_word(BYTE *p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void ff_st_dword(BYTE *p, DWORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

// Boot sector (BIOS parameter block).
constexpr UINT BS_JMPBOOT = 0;
constexpr UINT BS_OEMNAME = 3;
constexpr UINT BPB_BYTSPERSEC = 11;
constexpr UINT BPB_SECPERCLUS = 13;
constexpr UINT BPB_RSVDSECCNT = 14;
constexpr UINT BPB_NUMFATS = 16;
constexpr UINT BPB_ROOTENTCNT = 17;
constexpr UINT BPB_TOTSEC16 = 19;
constexpr UINT BPB_MEDIA = 21;
constexpr UINT BPB_FATSZ16 = 22;
constexpr UINT BPB_SECPERTRK = 24;
constexpr UINT BPB_NUMHEADS = 26;
constexpr UINT BPB_HIDDSEC = 28;
constexpr UINT BPB_TOTSEC32 = 32;
constexpr UINT BS_DRVNUM = 36;
constexpr UINT BS_BOOTSIG = 38;
constexpr UINT BS_VOLID = 39;
constexpr UINT BS_VOLLAB = 43;
constexpr UINT BS_FILSYSTYPE = 54;
constexpr UINT BS_BOOTCODE = 62;
constexpr UINT BPB_FATSZ32 = 36;
constexpr UINT BPB_EXTFLAGS32 = 40;
constexpr UINT BPB_FSVER32 = 42;
constexpr UINT BPB_ROOTCLUS32 = 44;
constexpr UINT BPB_FSINFO32 = 48;
constexpr UINT BPB_BKBOOTSEC32 = 50;
constexpr UINT BS_DRVNUM32 = 64;
constexpr UINT BS_BOOTSIG32 = 66;
constexpr UINT BS_VOLID32 = 67;
constexpr UINT BS_VOLLAB32 = 71;
constexpr UINT BS_FILSYSTYPE32 = 82;
constexpr UINT BS_BOOTCODE32 = 90;
constexpr UINT BS_55AA = 510;

// FAT32 FSInfo sector.
constexpr UINT FSI_LEADSIG = 0;
constexpr UINT FSI_STRUCSIG = 484;
constexpr UINT FSI_FREE_COUNT = 488;
constexpr UINT FSI_NXT_FREE = 492;
constexpr UINT FSI_TRAILSIG = 508;
constexpr DWORD FSI_LEADSIG_VALUE = 0x41615252;
constexpr DWORD FSI_STRUCSIG_VALUE = 0x61417272;
constexpr DWORD FSI_TRAILSIG_VALUE = 0xAA550000;

// Partition table in sector 0.
constexpr UINT MBR_TABLE = 446;
constexpr UINT SZ_PTE = 16;
constexpr UINT PTE_BOOT = 0;
constexpr UINT PTE_ST_HEAD = 1;
constexpr UINT PTE_SYSTYPE = 4;
constexpr UINT PTE_ED_HEAD = 5;
constexpr UINT PTE_STLBA = 8;
constexpr UINT PTE_SIZLBA = 12;

// Directory entries.
constexpr UINT SZDIRE = 32;
constexpr UINT DIR_NAME = 0;
constexpr UINT DIR_ATTR = 11;
constexpr UINT DIR_NTRES = 12;
constexpr UINT DIR_CRTTIME10 = 13;
constexpr UINT DIR_CRTTIME = 14;
constexpr UINT DIR_LSTACCDATE = 18;
constexpr UINT DIR_FSTCLUSHI = 20;
constexpr UINT DIR_MODTIME = 22;
constexpr UINT DIR_FSTCLUSLO = 26;
constexpr UINT DIR_FILESIZE = 28;
constexpr UINT LDIR_ORD = 0;
constexpr UINT LDIR_ATTR = 11;
constexpr UINT LDIR_TYPE = 12;
constexpr UINT LDIR_CHKSUM = 13;
constexpr UINT LDIR_FSTCLUSLO = 26;
constexpr BYTE DDEM = 0xE5;        // first name byte of a deleted entry
constexpr BYTE RDDEM = 0x05;       // stands for a real 0xE5 first byte
constexpr BYTE LLEF = 0x40;        // last long-name entry (the first on disk)
constexpr BYTE AM_VOL = 0x08;      // volume label
constexpr BYTE AM_LFN = 0x0F;      // long-name entry
constexpr BYTE AM_MASK = 0x3F;
constexpr BYTE NT_LOWER_BODY = 0x08; // DIR_NTRES: the base name shows in lower case
constexpr BYTE NT_LOWER_EXT = 0x10;  // DIR_NTRES: the extension shows in lower case

// Characters.
// Upper case of a UTF-16 unit (ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic and a few other common letters).
WCHAR ff_wtoupper(WCHAR c);
// Code page 437 (the usual OEM set of short names) to and from UTF-16;
// ff_uni2oem gives 0 for a character outside it.
WCHAR ff_oem2uni(BYTE c);
BYTE ff_uni2oem(WCHAR c);
// Decodes one UTF-8 character at *p and advances it: the code point, or
// 0xFFFFFFFF for a malformed sequence.
DWORD ff_utf8_next(const char **p);
// Writes the UTF-8 form of [cp] (at most 4 bytes) and returns its length.
UINT ff_utf8_put(DWORD cp, char *out);

// ---------------------------------------------------------------------------
// Shared between the library's files (ff.cpp: window, FAT, files;
// ff_dir.cpp: folders and names).

// Name flags, kept in DIR::fn[NSFLAG] beside the 11-byte short name.
constexpr UINT NSFLAG = 11;
constexpr BYTE NS_LOSS = 0x01;   // the short name is not the name itself
constexpr BYTE NS_LFN = 0x02;    // a long-name entry is needed
constexpr BYTE NS_LAST = 0x04;   // the last segment of the path
constexpr BYTE NS_BODY = 0x08;   // the base name is all lower case (= NT_LOWER_BODY)
constexpr BYTE NS_EXT = 0x10;    // the extension is all lower case (= NT_LOWER_EXT)
constexpr BYTE NS_DOT = 0x20;    // "." or ".."
constexpr BYTE NS_NONAME = 0x80; // the path named a folder itself (root, ".", "..")
static_assert(NS_BODY == NT_LOWER_BODY && NS_EXT == NT_LOWER_EXT);

// A cluster lookup that failed on the disk.
constexpr DWORD CLUST_DISK_ERR = 0xFFFFFFFF;

// Whether the disk reports write protection (FR_WRITE_PROTECTED) or
// fails to answer.
FRESULT ff_check_writable(FATFS *fs);
FRESULT ff_check_mounted(FATFS *fs);
// Mounted and not write-protected: the start of every call that changes the
// volume by name.
FRESULT ff_check_changeable(FATFS *fs);
// Follows [path] on [fs] into [dp]; a path that names no entry (the root,
// or nothing after the last separator) is an invalid name.
FRESULT ff_find_entry(FATFS *fs, DIR *dp, const TCHAR *path);
FRESULT ff_validate(const FFOBJID *obj);
// A failed disk_write as a result.
FRESULT ff_write_result(DRESULT r);
// The window: write it back if dirty; load sector [sect] into it.
FRESULT ff_sync_window(FATFS *fs);
FRESULT ff_move_window(FATFS *fs, LBA_t sect);
// Window, FSInfo record and the disk's own cache written back.
FRESULT ff_sync_fs(FATFS *fs);
// First sector of cluster [clst], 0 if there is no such cluster.
LBA_t ff_clst2sect(const FATFS *fs, DWORD clst);
DWORD ff_get_fat(FATFS *fs, DWORD clst);
// Appends a free cluster to the chain ending at [clst] (0 = a new chain):
// the cluster, 0 when the volume is full, 1 or CLUST_DISK_ERR on errors.
DWORD ff_create_chain(FATFS *fs, DWORD clst);
// The same without the append: the cluster is taken (the end of a chain of
// its own) and ff_link_cluster appends it once its content is on the disk,
// so that a power cut between the two never leaves a chain through a
// cluster that was never written.
DWORD ff_take_cluster(FATFS *fs, DWORD clst);
// Makes [ncl] follow [clst] in the FAT.
FRESULT ff_link_cluster(FATFS *fs, DWORD clst, DWORD ncl);
// Frees the chain from [clst]; [pclst], if not 0, becomes its new end.
FRESULT ff_remove_chain(FATFS *fs, DWORD clst, DWORD pclst);
// The result for a failed chain step (1 or CLUST_DISK_ERR).
FRESULT ff_chain_error(DWORD clst);
// Whether a chain reaches its [n]th cluster (0 = the first): a chain longer
// than the volume's cluster count loops, so every walk of one stops there.
inline bool ff_chain_too_long(const FATFS *fs, DWORD n) {
    return n >= fs->n_fatent - 2;
}
// The writer table (FATFS::wr_*): the slot of the file whose entry is at
// sector [sect], offset [ofs], or -1; with [sect] 0, a free slot.
int ff_writer_slot(const FATFS *fs, LBA_t sect, UINT ofs);
// Writes back the record open for writing (if any) of the file whose entry
// [dir] is in the window, and with [close] closes it; the window holds that
// entry again afterwards, with what the record wrote.
FRESULT ff_sync_writer_of(FATFS *fs, const BYTE *dir, bool close);
// A directory entry's first cluster.
DWORD ff_ld_clust(const FATFS *fs, const BYTE *dir);
void ff_st_clust(BYTE *dir, DWORD cl);
// Modification (and with [created] creation) time of entry [dir].
void ff_set_times(BYTE *dir, DWORD tm, bool created);
// Resolves [path]; see ff_dir.cpp.
FRESULT ff_follow_path(DIR *dp, const char *path);
// Adds the entries of the name that ff_follow_path left in [dp].
FRESULT ff_dir_register(DIR *dp);
