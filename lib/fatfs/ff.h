// The FAT filesystem library: FAT12, FAT16 and FAT32 volumes with long file
// names, on 512-byte sectors of a disk reached only through the disk_*
// callbacks below. Several volumes may be open at once: every call names its
// volume record (FATFS) instead of a drive number, and the record's `drv` is
// handed back to the disk callbacks. Names are UTF-8; long names are kept on
// the disk as UTF-16 entries beside their 8.3 short names.
#pragma once

#include <cstddef>
#include <cstdint>

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint16_t WCHAR;
typedef uint32_t LBA_t;   // sector number
typedef uint32_t FSIZE_t; // file size and position
typedef char TCHAR;       // UTF-8

constexpr UINT FF_SS = 512;      // sector size, the only one supported
constexpr UINT FF_MAX_LFN = 255; // longest name, in UTF-16 units
// Files of one volume open for writing at once. Each is known by the place
// of its directory entry: opening the file for writing again, removing it or
// renaming it first writes the earlier record's data back and closes that
// record (it then answers FR_INVALID_OBJECT), since two records writing one
// file would each give it a chain of their own and one chain would be lost;
// opening it for reading writes the record's data back, so that the reader
// sees it. A record open for writing must be closed before its memory goes.
constexpr UINT FF_WRITERS_MAX = 16;
struct FIL;

// Results, in this order (callers map them by number).
enum FRESULT {
    FR_OK = 0,
    FR_DISK_ERR,            // a disk callback failed
    FR_INT_ERR,             // the volume's structures are inconsistent
    FR_NOT_READY,           // the disk failed to initialise
    FR_NO_FILE,             // no such file
    FR_NO_PATH,             // no such folder on the way
    FR_INVALID_NAME,        // the name is not a valid FAT name
    FR_DENIED,              // not allowed (directory full, read-only, folder not empty, wrong kind)
    FR_EXIST,               // the name exists already
    FR_INVALID_OBJECT,      // the file or folder record is not open
    FR_WRITE_PROTECTED,     // the disk reports write protection
    FR_INVALID_DRIVE,       // never returned: kept for the numbering
    FR_NOT_ENABLED,         // the volume is not mounted
    FR_NO_FILESYSTEM,       // no FAT volume found
    FR_MKFS_ABORTED,        // f_mkfs cannot make the asked layout
    FR_TIMEOUT,             // never returned: kept for the numbering
    FR_LOCKED,              // never returned: kept for the numbering
    FR_NOT_ENOUGH_CORE,     // the fast-seek table is too small
    FR_TOO_MANY_OPEN_FILES, // FF_WRITERS_MAX files of the volume are open for writing
    FR_INVALID_PARAMETER,   // a bad argument
};

// FAT types (FATFS::fs_type).
constexpr BYTE FS_FAT12 = 1;
constexpr BYTE FS_FAT16 = 2;
constexpr BYTE FS_FAT32 = 3;

// Open modes (f_open).
constexpr BYTE FA_READ = 0x01;
constexpr BYTE FA_WRITE = 0x02;
constexpr BYTE FA_OPEN_EXISTING = 0x00;
constexpr BYTE FA_CREATE_NEW = 0x04;
constexpr BYTE FA_CREATE_ALWAYS = 0x08;
constexpr BYTE FA_OPEN_ALWAYS = 0x10;
constexpr BYTE FA_OPEN_APPEND = 0x30;

// Attributes (FILINFO::fattrib).
constexpr BYTE AM_RDO = 0x01;
constexpr BYTE AM_HID = 0x02;
constexpr BYTE AM_SYS = 0x04;
constexpr BYTE AM_DIR = 0x10;
constexpr BYTE AM_ARC = 0x20;

// f_mkfs layouts: FM_ANY picks FAT12, FAT16 or FAT32 by size. Without
// FM_SFD, a volume whose `part` is 0 gets a partition table with one
// partition; with it, the volume starts at sector 0. A volume whose `part`
// is 1 to 4 is formatted inside that existing partition of the disk's table.
constexpr BYTE FM_FAT = 0x01;   // FAT12 or FAT16
constexpr BYTE FM_FAT32 = 0x02;
constexpr BYTE FM_ANY = 0x07;
constexpr BYTE FM_SFD = 0x08;

// f_lseek with this offset builds the fast-seek cluster map in `cltbl`.
constexpr FSIZE_t CREATE_LINKMAP = static_cast<FSIZE_t>(-1);

// A mounted volume. The caller sets `drv` and `part` before f_mount and must
// not move the record while it is mounted; the fields marked public may be
// read by the caller (the USB drive keeps the window in step with the host).
struct FATFS {
    void *drv; // public: handed to the disk callbacks
    BYTE part; // public: 0 = the whole disk or its first FAT partition; 1-4 = that partition
    BYTE fs_type; // public: 0 = not mounted, else FS_FAT12/16/32
    BYTE n_fats;
    BYTE wflag;    // the window is dirty
    BYTE fsi_flag; // FAT32 FSInfo: bit 7 = do not update, bit 0 = dirty
    WORD id;       // mount count: stale file records are detected by it
    WORD n_rootdir;
    WORD csize; // sectors per cluster
    DWORD last_clst;
    DWORD free_clst; // 0xFFFFFFFF = unknown
    DWORD cdir;      // current directory's first cluster (0 = root)
    DWORD n_fatent;  // public: number of FAT entries (clusters + 2)
    DWORD fsize;     // sectors per FAT
    LBA_t volbase;   // public: first sector of the volume
    LBA_t fatbase;   // public: first sector of the FAT
    LBA_t dirbase;   // root directory: sector (FAT12/16) or cluster (FAT32)
    LBA_t database;  // first sector of the data area
    LBA_t winsect;   // public: the sector held in win
    LBA_t fsi_sect;  // FAT32 FSInfo sector (absolute)
    // Files open for writing: each one's record, the sector and offset of
    // its directory entry, and the mount count it was opened under (an
    // entry of an older mount is free). A sector of 0 is a free entry.
    FIL *wr_fp[FF_WRITERS_MAX];
    LBA_t wr_sect[FF_WRITERS_MAX];
    WORD wr_ofs[FF_WRITERS_MAX];
    WORD wr_id[FF_WRITERS_MAX];
    WCHAR lfnbuf[FF_MAX_LFN + 1];
    BYTE dirbuf[64];
    BYTE win[FF_SS]; // public: the one-sector window
};

// The parts of an open file or folder that name their volume.
struct FFOBJID {
    FATFS *fs; // public
    WORD id;
    BYTE attr;
    BYTE stat;
    DWORD sclust;    // first cluster
    FSIZE_t objsize; // size
};

// An open file. `cltbl` (public, null by default) points to a caller-owned
// fast-seek map: cltbl[0] = its length in DWORDs, then (count, first cluster)
// pairs ending in 0; built by f_lseek(fp, CREATE_LINKMAP), which on
// FR_NOT_ENOUGH_CORE leaves the needed length in cltbl[0]. While a map is in
// use the file is read-only to f_write.
struct FIL {
    FFOBJID obj;
    BYTE flag; // mode bits, plus internal state
    BYTE err;  // sticky error of the record
    FSIZE_t fptr;
    DWORD clust;
    LBA_t sect;
    LBA_t dir_sect;
    BYTE *dir_ptr;
    DWORD *cltbl; // public
    BYTE buf[FF_SS];
};

// An open folder.
struct DIR {
    FFOBJID obj;
    DWORD dptr;
    DWORD clust;
    LBA_t sect;
    BYTE *dir;
    BYTE fn[12];
    DWORD blk_ofs;
};

// What f_stat and f_readdir tell of an entry; f_readdir gives fname[0] == 0
// at the end of the folder.
struct FILINFO {
    FSIZE_t fsize;
    WORD fdate; // bits 15-9 year since 1980, 8-5 month, 4-0 day
    WORD ftime; // bits 15-11 hour, 10-5 minute, 4-0 second / 2
    BYTE fattrib;
    TCHAR altname[13];
    TCHAR fname[FF_MAX_LFN * 3 + 1]; // UTF-8
};

FRESULT f_mount(FATFS *fs);
FRESULT f_umount(FATFS *fs);
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
FRESULT f_lseek(FIL *fp, FSIZE_t ofs); // beyond the end: extends a writable file
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
FRESULT f_opendir(FATFS *fs, DIR *dp, const TCHAR *path);
FRESULT f_closedir(DIR *dp);
FRESULT f_readdir(DIR *dp, FILINFO *fno); // skips "." and ".." and the volume label
FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const TCHAR *path); // a file, or an empty folder
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new); // FR_EXIST if new exists
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len); // absolute, "/" at the root
FRESULT f_getfree(FATFS *fs, DWORD *nclst);         // free clusters
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno); // fdate, ftime
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn); // label: 12 bytes; either may be null
// Formats the volume `fs` describes (its drv and part): opt is FM_* bits,
// au the cluster size in bytes (0 = by volume size), work a scratch buffer of
// len bytes (at least FF_SS). The volume is left unmounted.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);

inline FSIZE_t f_size(const FIL *fp) {
    return fp->obj.objsize;
}
inline FSIZE_t f_tell(const FIL *fp) {
    return fp->fptr;
}
inline bool f_eof(const FIL *fp) {
    return fp->fptr == fp->obj.objsize;
}

// ---------------------------------------------------------------------------
// Provided by the user of the library.

typedef BYTE DSTATUS;
constexpr DSTATUS STA_NOINIT = 0x01;
constexpr DSTATUS STA_NODISK = 0x02;
constexpr DSTATUS STA_PROTECT = 0x04;

enum DRESULT {
    RES_OK = 0,
    RES_ERROR,
    RES_WRPRT,
    RES_NOTRDY,
    RES_PARERR,
};

// disk_ioctl commands.
constexpr BYTE CTRL_SYNC = 0;        // finish pending writes
constexpr BYTE GET_SECTOR_COUNT = 1; // *(LBA_t *)buff
constexpr BYTE GET_SECTOR_SIZE = 2;  // *(WORD *)buff
constexpr BYTE GET_BLOCK_SIZE = 3;   // erase block in sectors, *(DWORD *)buff
constexpr BYTE CTRL_TRIM = 4;
constexpr BYTE IOCTL_INIT = 5;   // initialise: *(DSTATUS *)buff gets the status
constexpr BYTE IOCTL_STATUS = 6; // status: *(DSTATUS *)buff; STA_PROTECT refuses writes

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff);
DWORD get_fattime(); // FAT-packed date (high 16 bits) and time (low 16 bits)
DWORD make_volid();  // a serial number for a new volume
