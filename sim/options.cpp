// The board's command line. Options may come in any order, as "--name VALUE"
// or "--name=VALUE"; at most one command (run FILE or -c CODE).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sim/sim.h"

namespace sim {

// Turns the program's arguments into one options record, or into one error message at the first
// argument it refuses. parse_options starts from the default flash path, walks the arguments once
// and takes a value either from behind the equals sign or from the next argument, with parse_size
// reading the sizes. Conflicts between options are tested after the walk, because their order is
// free. The caller's record is written only when the whole line has passed. A request for help is
// just recorded; nothing here prints this text.
const char usage_text[] =
    "usage: corvane [--pty] [--flash PATH] [--flash-stats FILE] [--heap SIZE] [--pystack SIZE]\n"
    "               [--heap-stats FILE] [--log FILE] [--wiring FILE] [--control PATH]\n"
    "               [--uart PATH] [--usbip PORT] [--data-pty] [--sync DIR]\n"
    "               [run FILE.py | -c CODE]\n"
    "  (no command)   boot the board: boot.py, the program, the prompt\n"
    "  run FILE.py    run one file in a fresh interpreter and exit with its status\n"
    "  -c CODE        the same for a string\n"
    "  --pty          put the console on a pseudo-terminal for a serial tool\n"
    "  --flash PATH   the flash image (default $XDG_DATA_HOME/corvane/flash.img); a run\n"
    "                 given it reads its file from the flash's filesystem instead of\n"
    "                 the file's host folder\n"
    "  --flash-stats FILE  at power-off, write the flash's erase and write counts (JSON)\n"
    "  --heap SIZE    one fixed heap of SIZE bytes (suffix k or m)\n"
    "  --pystack SIZE the Python value stack\n"
    "  --heap-stats FILE  at power-off, write the heap's collections, peak live data\n"
    "                 and largest size (JSON)\n"
    "  --log FILE     the board's log (its debug UART) goes to FILE, or with - to standard\n"
    "                 error; by default to corvane.log beside the flash image (a run\n"
    "                 without --flash keeps none)\n"
    "  --wiring FILE  the devices attached to the board (TOML, one [[device]] table each)\n"
    "  --control PATH a Unix socket for tests and scripts: drive and watch pins, press\n"
    "                 buttons, turn encoders, read LEDs, set devices (JSON lines)\n"
    "  --uart PATH    the board's UART (board.UART()) on a pseudo-terminal linked at PATH\n"
    "  --usbip PORT   offer the board's USB device over USB/IP on 127.0.0.1:PORT\n"
    "  --data-pty     put the USB data port (usb_cdc.enable(data=True) in boot.py) on a\n"
    "                 pseudo-terminal\n"
    "  --sync DIR     copy the folder DIR onto the board's USB drive, then every change\n"
    "                 made in it (saving code.py there restarts the program)\n"
    "On a terminal, Ctrl-] powers the board off.\n";

// Smaller heaps cannot hold the interpreter's own start-up objects.
constexpr size_t min_heap_size = 1024;

// Reads decimal digits and at most one suffix letter: "16k" gives 16 * 1024 = 16384, and "2M"
// gives 2097152. Returns false with out untouched for text it refuses, so the caller words the
// error message.
bool parse_size(std::string_view text, size_t *out) {
    // The first character must be a digit, which refuses an empty text, a sign, a leading space
    // and a bare "k".
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (uint64_t)(text[i] - '0');
        if (value > SIZE_MAX) {
            return false;
        }
    }
    uint64_t scale = 1;
    if (i < text.size()) {
        switch (text[i]) {
        case 'k':
        case 'K':
            scale = 1024;
            break;
        case 'm':
        case 'M':
            scale = 1024 * 1024;
            break;
        default:
            return false;
        }
        // Steps past the suffix so that the test below sees whatever follows it: "1kb" stops at
        // the "b" and is refused.
        i++;
    }
    // Zero is refused with or without a suffix, so a size that was accepted is at least 1.
    if (i != text.size() || value == 0 || value * scale > SIZE_MAX) {
        return false;
    }
    *out = (size_t)(value * scale);
    return true;
}

// An empty variable counts as unset. With the first argument "/data" the result is
// /data/corvane/flash.img; with only home "/home/u" it is /home/u/.local/share/corvane/flash.img;
// with neither, the path starts at the current folder. The result is never empty, and the folders
// are not created here.
std::string default_flash_path(const char *xdg_data_home, const char *home) {
    if (xdg_data_home != nullptr && xdg_data_home[0] != '\0') {
        return std::string(xdg_data_home) + "/corvane/flash.img";
    }
    std::string base = home != nullptr && home[0] != '\0' ? home : ".";
    return base + "/.local/share/corvane/flash.img";
}

// Returns false with error set at the first refused argument. A repeated option overwrites the
// earlier value, while a second command is an error.
bool parse_options(int argc, char **argv, options *out, std::string *error) {
    // Filled locally and moved to out at the very end, so a refused command line leaves the
    // caller's options as they were.
    options o;
    // Set before the walk so that --flash can replace it. As the path is filled in either way,
    // flash_given is what tells a requested image from the default; log_default_path relies on it
    // to keep no log for a run without --flash.
    o.flash_path = default_flash_path(getenv("XDG_DATA_HOME"), getenv("HOME"));
    bool have_command = false;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        std::string_view inline_value;
        // Kept apart from the value itself: "--log=" has an inline value that is empty and must be
        // reported, not filled from the next argument.
        bool has_inline = false;
        // Only arguments with two dashes are split, and at the first equals sign, so
        // "--wiring=a=b.toml" yields the path a=b.toml. Cutting arg down to the bare name lets the
        // comparisons below match both spellings.
        if (arg.starts_with("--")) {
            size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline = true;
            }
        }
        // The value of an option or command: inline, or the next argument.
        auto value = [&](std::string_view *v) {
            if (has_inline) {
                *v = inline_value;
                return true;
            }
            // The next argument is taken as it stands, even if it begins with dashes. Advancing i
            // here keeps the loop from reading the value again as an option.
            if (i + 1 >= argc) {
                *error = std::string(arg) + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string_view v;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--pty" || arg == "--data-pty") {
            // A switch given as "--pty=1" is an error, so the text behind the equals sign is not
            // silently dropped.
            if (has_inline) {
                *error = std::string(arg) + " takes no value";
                return false;
            }
            (arg == "--pty" ? o.pty : o.data_pty) = true;
        } else if (arg == "--flash" || arg == "--log" || arg == "--flash-stats" ||
                   arg == "--heap-stats") {
            if (!value(&v)) {
                return false;
            }
            if (v.empty()) {
                *error = std::string(arg) + " needs a path";
                return false;
            }
            if (arg == "--flash") {
                o.flash_path = std::string(v);
                o.flash_given = true;
            } else if (arg == "--heap-stats") {
                o.heap_stats_path = std::string(v);
            } else {
                (arg == "--log" ? o.log_path : o.flash_stats_path) = std::string(v);
            }
        } else if (arg == "--wiring" || arg == "--control" || arg == "--uart") {
            if (!value(&v)) {
                return false;
            }
            if (v.empty()) {
                *error = std::string(arg) + " needs a path";
                return false;
            }
            (arg == "--wiring" ? o.wiring_path : arg == "--control" ? o.control_path : o.uart_path) =
                std::string(v);
        } else if (arg == "--heap" || arg == "--pystack") {
            if (!value(&v)) {
                return false;
            }
            size_t size;
            if (!parse_size(v, &size)) {
                *error = "bad size for " + std::string(arg) + ": " + std::string(v);
                return false;
            }
            if (arg == "--heap") {
                // Only the heap has this lower bound: "1k" is exactly 1024 and passes, "1000" does
                // not. The Python stack takes whatever size parse_size accepts.
                if (size < min_heap_size) {
                    *error = "--heap must be at least 1K: the interpreter's start-up needs it";
                    return false;
                }
                o.heap_size = size;
                // Marks the size as asked for, beside the number itself.
                o.heap_fixed = true;
            } else {
                o.pystack_size = size;
            }
        } else if (arg == "--usbip") {
            if (!value(&v)) {
                return false;
            }
            uint32_t port = 0;
            size_t i = 0;
            // Stopping after six digits keeps the sum at 999999 or less, well within 32 bits. A
            // seventh digit leaves i short of the end and the port is refused below.
            for (; i < v.size() && i < 6 && v[i] >= '0' && v[i] <= '9'; i++) {
                port = port * 10 + (uint32_t)(v[i] - '0');
            }
            // Port 0 is refused because a usbip_port of 0 stands for "not given" in the check
            // after the loop. 65535 passes and 65536 does not.
            if (i == 0 || i != v.size() || port == 0 || port > 65535) {
                *error = "bad port for --usbip: " + std::string(v);
                return false;
            }
            o.usbip_port = (uint16_t)port;
        } else if (arg == "--sync") {
            if (!value(&v)) {
                return false;
            }
            if (v.empty()) {
                *error = "--sync needs a folder";
                return false;
            }
            o.sync_dir = std::string(v);
        } else if (arg == "run" || arg == "-c") {
            // Tested before the value is read, so a second command is reported as such even when
            // its own value is absent. The flag is needed because an empty CODE is accepted and
            // would not show in command_arg.
            if (have_command) {
                *error = "only one of run FILE and -c CODE";
                return false;
            }
            if (!value(&v)) {
                return false;
            }
            have_command = true;
            o.command = arg == "run" ? command_kind::run_file : command_kind::run_code;
            o.command_arg = std::string(v);
        } else {
            *error = "unknown argument: " + std::string(argv[i]);
            return false;
        }
    }
    // These pairs can be judged only now: --sync may come before or after the option or command it
    // conflicts with.
    if (!o.sync_dir.empty() && have_command) {
        *error = "--sync mirrors onto a booted board: not with run or -c";
        return false;
    }
    if (!o.sync_dir.empty() && o.usbip_port != 0) {
        *error = "--sync needs the built-in USB host: not with --usbip";
        return false;
    }
    *out = std::move(o);
    return true;
}

} // namespace sim
