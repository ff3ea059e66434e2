// The board's flash as a disk of 512-byte blocks: the port layer (the page
// cache over the RTOS flash driver) and the shared virtual-disk layer that
// puts a computed boot record in front of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct fs_user_mount_t;

// Port layer: block numbers are flash blocks (0 = the first 512 bytes of the
// area). Results: 0 on success, 1 on failure.
void supervisor_flash_init();
uint32_t supervisor_flash_get_block_size();
uint32_t supervisor_flash_get_block_count();
ku_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
ku_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
void port_internal_flash_flush();     // writes the cached page back, keeping the cache
void supervisor_flash_release_cache(); // writes it back and frees the cache
// Drops the cache unwritten and frees its memory; the next
// supervisor_flash_init starts afresh from what the flash holds, as after a
// power cut (tests).
void port_internal_flash_forget();

// Shared layer: the virtual disk (block 0 = the boot record, block b = flash
// block b - 1), as native block-device functions.
ku_uint_t flash_read_blocks(ku_obj_t self, uint8_t *dest, uint32_t block, uint32_t count);
ku_uint_t flash_write_blocks(ku_obj_t self, const uint8_t *src, uint32_t block, uint32_t count);
bool flash_ioctl(ku_obj_t self, uint32_t cmd, uint32_t arg, ku_uint_t *out);
void supervisor_flash_flush();
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);

// Flush timing (the supervisor tick counts the interval down).
extern volatile bool filesystem_dirty;
extern volatile int filesystem_flush_interval_ms;
extern volatile bool filesystem_flush_requested;
