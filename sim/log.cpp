// printk and the RTOS log. Every message is formatted whole and written with
// one call, so lines from different threads do not interleave. The stream is
// standard error until log_open chooses a file; standard output belongs to
// the board's console and is never used here.
#include <cstdarg>
#include <cstdio>
#include <string>

#include <zephyr/logging/log.h>
#include <zephyr/sys/printk.h>

#include "sim/kernel_internal.h"
#include "sim/sim.h"

namespace {

// Both vprintk and sim_log_write build a complete string through append_vformat and hand it to
// emit, which writes and flushes it. Where the text goes and how its line ends look come from one
// shared log_state. log_open and log_set_crlf change that state, so they affect only messages
// emitted afterwards.
struct log_state {
    FILE *stream = stderr;
    bool crlf = false;
};

log_state &logs() {
    // Created on first use and never deleted, so a message printed while static objects are being
    // destroyed still finds its state.
    static log_state *state = new log_state;
    return *state;
}

void emit(const std::string &text) {
    log_state &s = logs();
    // A log file keeps plain "\n" even while crlf is set.
    if (s.crlf && s.stream == stderr) {
        std::string out;
        out.reserve(text.size() + 8);
        for (char c : text) {
            if (c == '\n') {
                out += '\r';
            }
            out += c;
        }
        fwrite(out.data(), 1, out.size(), s.stream);
    } else {
        fwrite(text.data(), 1, text.size(), s.stream);
    }
    fflush(s.stream);
}

void append_vformat(std::string &out, const char *fmt, va_list ap) {
    va_list copy;
    // The first pass consumes its va_list, so it works on a copy and leaves ap intact for a second
    // pass.
    va_copy(copy, ap);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        return;
    }
    // n excludes the terminating NUL: 255 characters fit in small, 256 need the second pass.
    if ((size_t)n < sizeof small) {
        out.append(small, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, ap);
    out.append(big.data(), (size_t)n);
}

constexpr const char *level_names[] = {"", "err", "wrn", "inf", "dbg"};

} // namespace

void vprintk(const char *fmt, va_list ap) {
    std::string text;
    append_vformat(text, fmt, ap);
    emit(text);
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}

void sim_log_write(const sim_log_module *module, int level, const char *fmt, ...) {
    uint64_t us = k_ticks_to_us_floor64(sim::now_ticks());
    unsigned s = (unsigned)(us / 1000000);
    char head[64];
    // For example, 3723004005 us gives s = 3723 and prints [01:02:03.004,005].
    snprintf(head, sizeof head, "[%02u:%02u:%02u.%03u,%03u] <%s> ", s / 3600, s / 60 % 60, s % 60,
             (unsigned)(us / 1000 % 1000), (unsigned)(us % 1000),
             level >= 1 && level <= 4 ? level_names[level] : "???");
    std::string text = head;
    text += module->name;
    text += ": ";
    va_list ap;
    va_start(ap, fmt);
    append_vformat(text, fmt, ap);
    va_end(ap);
    text += '\n';
    emit(text);
}

namespace sim {

bool log_open(const char *path, bool append) {
    // The "e" closes the descriptor on exec, so a reboot's execv does not pass it on.
    FILE *f = fopen(path, append ? "ae" : "we");
    if (f == nullptr) {
        return false;
    }
    logs().stream = f;
    return true;
}

void log_set_crlf(bool crlf) {
    logs().crlf = crlf;
}

} // namespace sim
