// printk and the RTOS log: the board's other UART, never its console. Every
// message is formatted whole and written with one call, so lines from
// different threads do not interleave. log_start chooses the stream: a file
// (corvane.log beside the flash image unless --log names another), standard
// error (--log -), or nothing at all for a run that uses no flash image.
// Standard output belongs to the board's console and is never used here.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <zephyr/logging/log.h>
#include <zephyr/sys/printk.h>

#include "sim/kernel_internal.h"
#include "sim/sim.h"

namespace {

struct log_state {
    FILE *stream = stderr; // null: the lines go nowhere
    bool crlf = false;
};

log_state &logs() {
    // Created on first use and never deleted, so a message printed while static objects are being
    // destroyed still finds its state.
    static log_state *state = new log_state;
    return *state;
}

void write_to(FILE *stream, const std::string &text) {
    log_state &s = logs();
    if (s.crlf && stream == stderr) {
        std::string out;
        out.reserve(text.size() + 8);
        for (char c : text) {
            if (c == '\n') {
                out += '\r';
            }
            out += c;
        }
        fwrite(out.data(), 1, out.size(), stream);
    } else {
        fwrite(text.data(), 1, text.size(), stream);
    }
    fflush(stream);
}

void emit(const std::string &text) {
    FILE *stream = logs().stream;
    if (stream != nullptr) {
        write_to(stream, text);
    }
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

void sim::log_fatal(const char *fmt, va_list ap) {
    std::string text = "sim: fatal: ";
    append_vformat(text, fmt, ap);
    text += '\n';
    emit(text);
    if (logs().stream != stderr) {
        write_to(stderr, text);
    }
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

// Only at start-up (and in tests), before any other thread writes.
static void set_stream(FILE *stream) {
    log_state &s = logs();
    if (s.stream != nullptr && s.stream != stderr) {
        fclose(s.stream);
    }
    s.stream = stream;
}

bool log_open(const char *path, bool append) {
    FILE *f = fopen(path, append ? "ae" : "we");
    if (f == nullptr) {
        return false;
    }
    set_stream(f);
    return true;
}

void log_discard() {
    set_stream(nullptr);
}

std::string log_default_path(const options &opts) {
    if (opts.command != command_kind::boot && !opts.flash_given) {
        return "";
    }
    size_t slash = opts.flash_path.rfind('/');
    if (slash == std::string::npos) {
        return "corvane.log";
    }
    return opts.flash_path.substr(0, slash + 1) + "corvane.log";
}

bool log_start(const options &opts, bool append, std::string *error) {
    if (opts.log_path == "-") {
        set_stream(stderr);
        return true;
    }
    if (!opts.log_path.empty()) {
        if (!log_open(opts.log_path.c_str(), append)) {
            *error = "cannot open the log file " + opts.log_path + ": " + strerror(errno);
            return false;
        }
        return true;
    }
    std::string path = log_default_path(opts);
    if (path.empty()) {
        log_discard();
        return true;
    }
    if (!make_parent_folders(path) || !log_open(path.c_str(), append)) {
        // Not asked for by name: the board still starts, its log where it
        // can be seen.
        fprintf(stderr, "corvane: cannot open the log file %s (%s); the log goes to standard error\n",
                path.c_str(), strerror(errno));
        set_stream(stderr);
    }
    return true;
}

void log_set_crlf(bool crlf) {
    logs().crlf = crlf;
}

} // namespace sim
