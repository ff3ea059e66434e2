// Start-up, reboot and the memory that a warm reboot keeps. A reboot starts
// the program image again (/proc/self/exe with the same command line): RAM
// is whatever a new process has, the flash image is a file and the console
// is handed over (sim/console.cpp). Variables the firmware marks `__noinit`
// live in the linker section `noinit`; a warm reboot carries that section's
// bytes to the new process in CORVANE_NOINIT ("<size>:<hex>") and boot
// writes them back before the firmware starts. A fresh process has the
// section zeroed, which is what power-on and a cold reboot give.
#include <csignal>
#include <thread>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zephyr/sys/printk.h>
#include <zephyr/sys/reboot.h>

#include "sim/hardware.h"
#include "sim/kernel_internal.h"
#include "sim/sim.h"
#include "sim/usb_host_builtin.h"

// Defined by the linker when some object has a `noinit` section.
extern uint8_t __start_noinit[] __attribute__((weak));
extern uint8_t __stop_noinit[] __attribute__((weak));

namespace {

constexpr const char *env_boot = "CORVANE_BOOT";
constexpr const char *env_noinit = "CORVANE_NOINIT";

sim::boot_kind this_boot = sim::boot_kind::power_on;
char **saved_argv = nullptr;
// `run` and `-c` run one program: a reset of the board ends them instead of
// starting the same command again, which would run the program for ever.
bool reset_ends_run = false;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

namespace sim {

std::string hex_encode(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool hex_decode(std::string_view text, std::string *out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_digit(text[i]);
        int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes += (char)(hi << 4 | lo);
    }
    *out = std::move(bytes);
    return true;
}

std::span<uint8_t> noinit_section() {
    if (__start_noinit == nullptr || __stop_noinit == nullptr) {
        return {};
    }
    return {__start_noinit, (size_t)(__stop_noinit - __start_noinit)};
}

std::string noinit_encode(std::span<const uint8_t> bytes) {
    return std::to_string(bytes.size()) + ":" + hex_encode(bytes);
}

bool noinit_decode(std::string_view text, std::span<uint8_t> out) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        text.substr(0, colon) != std::to_string(out.size())) {
        return false;
    }
    std::string bytes;
    if (!hex_decode(text.substr(colon + 1), &bytes) || bytes.size() != out.size()) {
        return false;
    }
    memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}

// The reset button: SIGUSR1 presses it. The handler only writes to a pipe;
// a thread of its own then resets the board as the button would (a warm
// reboot: RAM is lost, the memory the board does not clear is kept).
static int reset_pipe[2] = {-1, -1};

static void reset_button_signal(int) {
    char c = 1;
    ssize_t n = write(reset_pipe[1], &c, 1);
    (void)n;
}

static void reset_button_start() {
    if (pipe(reset_pipe) != 0) {
        return;
    }
    std::thread([] {
        char c;
        while (read(reset_pipe[0], &c, 1) != 1) {
        }
        printk("sim: reset button\n");
        sys_reboot(SYS_REBOOT_WARM);
    }).detach();
    struct sigaction sa = {};
    sa.sa_handler = reset_button_signal;
    sigaction(SIGUSR1, &sa, nullptr);
}

boot_kind last_boot() {
    return this_boot;
}

void boot(int, char **argv, const options &opts) {
    saved_argv = argv;
    reset_ends_run = opts.command != command_kind::boot;
    (void)boot_time(); // uptime counts from here
    const char *kind = getenv(env_boot);
    if (kind != nullptr) {
        this_boot = strcmp(kind, "warm") == 0 ? boot_kind::warm_reboot : boot_kind::cold_reboot;
        unsetenv(env_boot);
    }
    std::string log_error;
    if (!log_start(opts, this_boot != boot_kind::power_on, &log_error)) {
        fprintf(stderr, "corvane: %s\n", log_error.c_str());
        exit(2);
    }
    const char *kept = getenv(env_noinit);
    if (kept != nullptr) {
        if (this_boot == boot_kind::warm_reboot && !noinit_decode(kept, noinit_section())) {
            printk("sim: the kept noinit memory does not fit this image; starting cleared\n");
        }
        unsetenv(env_noinit);
    }
    std::string flash_error;
    if (!flash_start(opts.flash_path, opts.flash_stats_path, &flash_error)) {
        fprintf(stderr, "corvane: %s\n", flash_error.c_str());
        exit(2);
    }
    std::string hardware_error;
    if (!hardware_start(opts, &hardware_error)) {
        fprintf(stderr, "%s\n", hardware_error.c_str());
        exit(2);
    }
    console_config console;
    console.kind = opts.pty ? console_kind::pty : console_kind::automatic;
    console.data_pty = opts.data_pty;
    console_start(console);
    // With --usbip the external host owns the board's USB port.
    if (opts.usbip_port == 0) {
        usb_host::start();
    }
    reset_button_start();
}

} // namespace sim

void sys_reboot(int type) {
    if (saved_argv == nullptr) {
        sim::fatal("sys_reboot: the board was not started from a command line");
    }
    bool warm = type == SYS_REBOOT_WARM;
    printk("sim: %s reboot\n", warm ? "warm" : "cold");
    if (reset_ends_run) {
        // Only a crash resets warm, into safe mode: the run failed.
        fflush(stdout);
        if (warm) {
            fprintf(stderr, "corvane: the board reset into safe mode\n");
        }
        sim::power_off(warm ? 1 : 0);
    }
    std::span<uint8_t> kept = sim::noinit_section();
    if (warm && !kept.empty()) {
        setenv(env_noinit, sim::noinit_encode(kept).c_str(), 1);
    } else {
        unsetenv(env_noinit);
    }
    setenv(env_boot, warm ? "warm" : "cold", 1);
    sim::hardware_prepare_exec();
    sim::console_prepare_exec();
    fflush(nullptr);
    execv("/proc/self/exe", saved_argv);
    sim::fatal("sys_reboot: cannot start the image again: %s", strerror(errno));
}
