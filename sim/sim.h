// The simulated board as the host process and the tests see it: the command
// line, start-up, the console's host side, power-off and the memory that a
// warm reboot keeps. The firmware never includes this header; it sees the
// board only through the <zephyr/...> API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct corvane_heap_stats_t;

namespace sim {

// ---------------------------------------------------------------------------
// The board's memory: the RAM after the firmware's static data, up to the end
// of kernel RAM (the port heap's pool), and the C library's own allocator,
// whose arena on the board is a fixed block of the static data. The port's
// calls to malloc, realloc and free reach that model (sim/libc_heap.h), so a
// request that the board could not meet fails here too.
constexpr size_t board_free_ram_size = 343 * 1024;
constexpr size_t libc_arena_size = 16 * 1024;
// Bytes the C library's allocator has handed out and not had back.
size_t libc_heap_in_use();
// What the arena may hand out in all (libc_arena_size at start; 0 stands for
// an arena already full); returns the previous figure.
size_t libc_heap_set_budget(size_t bytes);

// ---------------------------------------------------------------------------
// Command line: corvane [--pty] [--flash PATH] [--flash-stats FILE] [--heap SIZE] [--pystack SIZE]
//                       [--heap-stats FILE] [--log FILE] [--wiring FILE] [--control PATH]
//                       [--uart PATH] [--usbip PORT] [--data-pty] [--sync DIR]
//                       [run FILE.py | -c CODE]

enum class command_kind { boot, run_file, run_code };

struct options {
    bool pty = false;
    std::string flash_path;
    bool flash_given = false;     // --flash was on the command line
    std::string flash_stats_path; // empty: no statistics file
    std::string heap_stats_path;  // empty: no heap figures
    size_t heap_size = 0; // 0: the board's default
    bool heap_fixed = false;
    size_t pystack_size = 0; // 0: the default
    std::string log_path;    // "-": standard error; empty: log_default_path
    std::string wiring_path;  // empty: a bare board
    std::string control_path; // empty: no control socket
    std::string uart_path;    // empty: nothing at the UART's far end
    uint16_t usbip_port = 0;  // 0: no USB/IP server
    bool data_pty = false;    // the USB data port on a pseudo-terminal
    std::string sync_dir;     // empty: no folder mirrored onto the drive
    command_kind command = command_kind::boot;
    std::string command_arg; // the file or the code
    bool help = false;
};

extern const char usage_text[];

// A byte count with an optional k/K (KiB) or m/M (MiB) suffix; false when it
// is malformed, zero or too large for size_t.
bool parse_size(std::string_view text, size_t *out);
// $XDG_DATA_HOME/corvane/flash.img, else $HOME/.local/share/corvane/flash.img
// (arguments may be null when the variable is unset or empty).
std::string default_flash_path(const char *xdg_data_home, const char *home);
// False with a message in [error] when the command line is wrong.
bool parse_options(int argc, char **argv, options *out, std::string *error);

// ---------------------------------------------------------------------------
// Start-up and power.

enum class boot_kind { power_on, warm_reboot, cold_reboot };
// How this process started: a fresh start or a reboot of the board.
boot_kind last_boot();

// Brings the board up before the firmware runs: the log, the memory kept by a
// warm reboot, fatal-signal handling and the console.
void boot(int argc, char **argv, const options &opts);

// Runs from the command line: mounts the host folder [folder] at "/" as the
// current mount (a record on the interpreter's heap, gone at its clean-up).
// False when the folder cannot be opened or the heap cannot hold the mount.
bool mount_host_folder(const char *folder);

// Powers the board off: flushes the console, restores the terminal and ends
// the process with [status].
[[noreturn]] void power_off(int status);

// The log (printk and LOG_*): the board's other UART, never the console.
// It goes to standard error until log_start chooses.
// Where it goes without --log: corvane.log in the folder of the flash image
// in use; empty (nowhere) for a run or -c without --flash, which uses none.
std::string log_default_path(const options &opts);
// Chooses the log's stream from --log (a file, or "-" for standard error)
// or log_default_path. [append] keeps what an earlier boot of the same
// board wrote. False with a message in [error] when the file named by
// --log cannot be opened; a default file that cannot be opened leaves the
// log on standard error, with a warning.
bool log_start(const options &opts, bool append, std::string *error);
// Opens [path] as the log's stream.
bool log_open(const char *path, bool append);
// Every later line goes nowhere.
void log_discard();
// While the terminal is in raw mode on standard error, line ends must be
// written as "\r\n".
void log_set_crlf(bool crlf);

// ---------------------------------------------------------------------------
// Flash. The external QSPI NOR flash is an image file, the raw flash byte
// for byte; the internal flash is in memory.

constexpr size_t flash_default_size = 8 * 1024 * 1024;
constexpr size_t flash_page_size = 4096;

// Creates every missing folder on the way to the file [path].
bool make_parent_folders(const std::string &path);

// Brings the flash devices up with [image_path] as the external flash: a
// missing or empty file is created erased (flash_default_size) on the first
// access; an existing one must be a whole number of pages. False with a
// message in [error] otherwise. [stats_path] (may be empty) receives the
// statistics at power-off. A later call (tests) switches the image; the
// port's page cache must have been released and the size kept.
bool flash_start(const std::string &image_path, const std::string &stats_path, std::string *error);

// Wear of the external flash since it was started or the counters reset.
struct flash_statistics {
    uint64_t erases = 0;           // page erases
    uint32_t pages_erased = 0;     // pages erased at least once
    uint64_t bytes_written = 0;    // bytes programmed
    uint32_t max_erases_per_page = 0;
};
flash_statistics flash_stats();
// Erases of the external flash's page [page] (0 for a page past its end).
uint32_t flash_page_erases(size_t page);
void flash_stats_reset();
// Tests: after [operations] more program or erase calls on the external
// flash, every later one fails with -EIO and changes nothing, as if the
// power had been cut; a negative count lifts the cut.
void flash_cut_power_after(int64_t operations);
// Program and erase calls on the external flash that changed its cells.
uint64_t flash_operations();
// {"erases": N, "pages_erased": K, "bytes_written": B, "max_erases_per_page": M} and a line end.
std::string flash_stats_json(const flash_statistics &stats);
// Writes the statistics file, when one was asked for (power-off).
void flash_power_off();

// The heap figures of the runs (collections, peak live data, largest heap),
// written as one JSON line to [path] at power-off when a path was given.
// Returns the record the firmware's runs add their figures to.
corvane_heap_stats_t *heap_stats_start(const std::string &path);
void heap_stats_power_off();

// ---------------------------------------------------------------------------
// The console's terminal side: the computer's end of the board's USB serial
// ports, through the built-in USB host.

enum class console_kind {
    automatic, // the terminal on standard input, or a plain stream when it is not one
    pty,       // a pseudo-terminal for serial tools to open
    streams,   // the given descriptors, as a plain stream (tests)
};

struct console_config {
    console_kind kind = console_kind::automatic;
    int in_fd = 0;  // streams only
    int out_fd = 1; // streams only
    // For plain streams: when the input has ended and the firmware asks for
    // more than there is, the board powers off.
    bool power_off_at_end_of_input = true;
    // The data port (when the firmware enables it) on a second pseudo-terminal.
    bool data_pty = false;
};

// Starts the console once per process.
void console_start(const console_config &config);
// The client side of the pseudo-terminal (empty unless kind is pty).
std::string console_pty_path();
// The client side of the data port's pseudo-terminal (empty without one).
std::string console_data_pty_path();
// The console's transmit side has handed every byte to the host.
void console_flush();
// Puts the console's state where the next program image finds it: the
// terminal settings to restore at exit, the pseudo-terminal descriptor and
// received bytes nobody read yet.
void console_prepare_exec();

// The key that powers the board off from the terminal: Ctrl-].
constexpr unsigned char power_off_key = 0x1D;

// ---------------------------------------------------------------------------
// State handed to the next program image across a reboot travels in
// environment variables, as lower-case hexadecimal.

std::string hex_encode(std::span<const uint8_t> bytes);
// False when [text] is not an even number of hexadecimal digits.
bool hex_decode(std::string_view text, std::string *out);

// ---------------------------------------------------------------------------
// Memory that a warm reboot keeps: the `noinit` section.

std::span<uint8_t> noinit_section();
// "<size>:<hex bytes>"
std::string noinit_encode(std::span<const uint8_t> bytes);
// Fills [out] from an encoding of exactly out.size() bytes; false (and [out]
// unchanged) when the text is malformed or of another size.
bool noinit_decode(std::string_view text, std::span<uint8_t> out);

} // namespace sim
