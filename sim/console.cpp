// The console's terminal side: the terminal on standard input (raw mode), a
// pseudo-terminal (--pty), or plain streams when standard input is not a
// terminal; and the data port's pseudo-terminal (--data-pty). On the board
// these are the computer's end of the USB serial ports: here the bytes go
// through the built-in USB host (sim/usb_host_builtin.h) and the bus to the
// device's CDC ACM functions, which the firmware reads as UARTs.
//
// Receive (terminal to board): a reader thread takes bytes from the
// terminal only as fast as the host's queue has room, so a firmware that
// does not read holds the terminal back and nothing is lost.
//
// Transmit (board to terminal): the host hands what the device sent to
// `tx`, and a writer thread writes it out. A pseudo-terminal with no client
// open is not connected: the host drops DTR, and bytes that still arrive are
// dropped, as a serial port without a terminal drops them.
//
// End of input on a plain stream: the host tells the device's function that
// the input ended after the bytes it sent; the board powers off once the
// firmware has read them all and asks for more.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <zephyr/sys/printk.h>

#include "sim/hardware.h"
#include "sim/kernel_internal.h"
#include "sim/sim.h"
#include "sim/usb_host_builtin.h"

namespace {

using sim::usb_host::serial_port;

// Bytes read from the terminal at a time.
constexpr size_t read_chunk = 1024;
// Bytes queued for the terminal before the host has to wait.
constexpr size_t tx_buffer_size = 64 * 1024;
// How often a pseudo-terminal without a client is checked for one, and a
// full host queue for room.
constexpr int pty_probe_ms = 20;
// How long power-off and reboot wait for the terminal to take pending output.
constexpr auto flush_limit = std::chrono::seconds(2);

constexpr const char *env_pty_fd = "CORVANE_PTY_FD";
constexpr const char *env_data_pty_fd = "CORVANE_DATA_PTY_FD";
constexpr const char *env_tty_saved = "CORVANE_TTY_SAVED";
constexpr const char *env_rx_pending = "CORVANE_CONSOLE_RX";

enum class host_kind { off, terminal, pty, stream };

struct terminal {
    serial_port port = serial_port::console;
    host_kind kind = host_kind::off;
    int in_fd = -1;
    int out_fd = -1;
    bool power_off_at_eof = false;
    bool input_ended = false; // reader thread only
    int wake_rd = -1;
    int wake_wr = -1;
    std::atomic<bool> connected{false};
    std::string pty_path;

    std::mutex mutex; // guards the transmit side below
    std::condition_variable tx_progress;
    std::string tx;
    bool tx_busy = false;
};

terminal &con() {
    static terminal *c = new terminal;
    return *c;
}

terminal &data_term() {
    static terminal *c = new terminal;
    return *c;
}

// Written once before the terminal goes raw, read by signal handlers.
bool tty_raw = false;
struct termios tty_saved;

void restore_terminal() {
    if (tty_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &tty_saved);
    }
}

// ---------------------------------------------------------------------------
// Board to terminal.

// The host's delivery thread: waits while the writer is behind, which holds
// the device back in turn.
void deliver(terminal &t, const uint8_t *bytes, size_t n) {
    std::unique_lock lock(t.mutex);
    for (size_t done = 0; done < n;) {
        if (t.kind == host_kind::off || !t.connected) {
            return;
        }
        t.tx_progress.wait(lock, [&] { return t.tx.size() < tx_buffer_size || !t.connected; });
        size_t take = std::min(n - done, tx_buffer_size - std::min(tx_buffer_size, t.tx.size()));
        t.tx.append(reinterpret_cast<const char *>(bytes) + done, take);
        done += take;
        t.tx_progress.notify_all();
    }
}

void write_out(terminal &t, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(t.out_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && t.connected) {
            pollfd p = {t.out_fd, POLLOUT, 0};
            poll(&p, 1, pty_probe_ms);
            continue;
        }
        return; // the terminal is gone: the bytes are lost, as on a cut line
    }
}

void writer_thread(terminal *tp) {
    terminal &t = *tp;
    pthread_setname_np(pthread_self(), t.port == serial_port::console ? "sim-console-tx" : "sim-data-tx");
    std::string chunk;
    std::unique_lock lock(t.mutex);
    for (;;) {
        t.tx_progress.wait(lock, [&] { return !t.tx.empty(); });
        chunk.swap(t.tx);
        t.tx_busy = true;
        t.tx_progress.notify_all();
        lock.unlock();
        write_out(t, chunk);
        chunk.clear();
        lock.lock();
        t.tx_busy = false;
        t.tx_progress.notify_all();
    }
}

// ---------------------------------------------------------------------------
// Terminal to board.

void set_connected(terminal &t, bool up) {
    if (t.connected.exchange(up) == up) {
        return;
    }
    {
        std::lock_guard lock(t.mutex);
        if (!up) {
            // Output queued for a client that left is not for the next one.
            t.tx.clear();
        }
        t.tx_progress.notify_all();
    }
    sim::usb_host::set_terminal_connected(t.port, up);
}

void probe_pty(terminal &t) {
    pollfd p = {t.in_fd, 0, 0};
    poll(&p, 1, 0);
    set_connected(t, (p.revents & POLLHUP) == 0);
}

void read_input(terminal &t, size_t room) {
    uint8_t buf[read_chunk];
    ssize_t n = read(t.in_fd, buf, room < sizeof buf ? room : sizeof buf);
    if (n > 0) {
        if (t.kind == host_kind::terminal && memchr(buf, sim::power_off_key, (size_t)n)) {
            sim::power_off(0);
        }
        // Only this thread adds to the queue: what room promised is there.
        size_t taken = sim::usb_host::send(t.port, buf, (size_t)n);
        (void)taken;
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    switch (t.kind) {
    case host_kind::terminal:
        // The terminal hung up: nobody is left to use the board.
        sim::power_off(0);
    case host_kind::pty:
        set_connected(t, false);
        return;
    default:
        t.input_ended = true;
        sim::usb_host::end_of_input(t.port);
        return;
    }
}

void reader_thread(terminal *tp) {
    terminal &t = *tp;
    pthread_setname_np(pthread_self(), t.port == serial_port::console ? "sim-console-rx" : "sim-data-rx");
    for (;;) {
        if (t.kind == host_kind::pty) {
            probe_pty(t);
        }
        size_t room = t.input_ended ? 0 : sim::usb_host::send_room(t.port);
        bool offline = t.kind == host_kind::pty && !t.connected;
        if (room == 0 && !offline && !t.input_ended) {
            // The board is not reading: wait for room, still noticing a
            // client leaving now and then.
            (void)sim::usb_host::wait_send_room(t.port, std::chrono::milliseconds(pty_probe_ms));
            continue;
        }
        pollfd fds[2] = {{t.wake_rd, POLLIN, 0}, {-1, 0, 0}};
        if (!offline && room > 0) {
            fds[1] = {t.in_fd, POLLIN, 0};
        }
        if (poll(fds, 2, offline || t.kind == host_kind::pty ? pty_probe_ms : -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(t.wake_rd, drain, sizeof drain) > 0) {
            }
        }
        if (room > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            read_input(t, room);
        }
    }
}

// The CDC ACM model: the firmware has read everything up to the end of
// the input and asks for more.
void on_input_exhausted(int index) {
    terminal &t = con();
    if (index == (int)serial_port::console && t.kind == host_kind::stream && t.power_off_at_eof) {
        sim::power_off(0);
    }
}

void start_threads(terminal &t) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        sim::fatal("cannot create the console's wake pipe: %s", strerror(errno));
    }
    t.wake_rd = wake[0];
    t.wake_wr = wake[1];
    terminal *tp = &t;
    sim::usb_host::set_sink(t.port, {[tp](const uint8_t *b, size_t n) { deliver(*tp, b, n); }});
    sim::usb_host::set_terminal_connected(t.port, t.connected);
    std::thread(reader_thread, tp).detach();
    std::thread(writer_thread, tp).detach();
}

// ---------------------------------------------------------------------------
// Start-up.

constexpr int fatal_signals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE,  SIGILL};
struct sigaction previous_actions[NSIG];

void on_fatal_signal(int sig) {
    restore_terminal();
    sigaction(sig, &previous_actions[sig], nullptr);
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) {
        return; // the faulting instruction runs again, under the previous handler
    }
    raise(sig);
}

void at_process_exit() {
    sim::console_flush();
    restore_terminal();
}

} // namespace

// The sanitizers' hook for a report that ends the process: what the board
// printed before the fault is worth seeing.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

bool take_env(const char *name, std::string *value) {
    const char *v = getenv(name);
    if (v == nullptr) {
        return false;
    }
    *value = v;
    unsetenv(name);
    return true;
}

void start_terminal(terminal &c, bool fresh) {
    c.in_fd = STDIN_FILENO;
    c.out_fd = STDOUT_FILENO;
    std::string saved;
    std::string inherited;
    if (take_env(env_tty_saved, &inherited) && sim::hex_decode(inherited, &saved) &&
        saved.size() == sizeof tty_saved) {
        memcpy(&tty_saved, saved.data(), sizeof tty_saved);
    } else if (tcgetattr(STDIN_FILENO, &tty_saved) != 0) {
        c.kind = host_kind::stream;
        return;
    }
    if (fresh) {
        fprintf(stderr, "corvane: Ctrl-] powers the board off\n");
    }
    struct termios raw = tty_saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tty_raw = true;
    for (int sig : fatal_signals) {
        struct sigaction sa = {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, &previous_actions[sig]);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    if (isatty(STDERR_FILENO)) {
        sim::log_set_crlf(true);
    }
}

// [what] names the port in the report of its path.
void start_pty(terminal &c, const char *env_fd, const char *what) {
    int master = -1;
    std::string inherited;
    if (take_env(env_fd, &inherited)) {
        int fd = atoi(inherited.c_str());
        if (fd > 2 && fcntl(fd, F_GETFD) >= 0) {
            master = fd;
            fcntl(master, F_SETFD, FD_CLOEXEC);
        }
    }
    bool fresh = master < 0;
    if (fresh) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            sim::fatal("cannot create the %s's pseudo-terminal: %s", what, strerror(errno));
        }
    }
    const char *path = ptsname(master);
    if (fresh) {
        // The line discipline sits on the client's side: without raw mode it
        // would echo the board's output back to the board.
        struct termios raw;
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
        // Opening and closing the client side once puts the master into the
        // "hung up" state that tells that no client has it open.
        int probe = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (probe >= 0) {
            close(probe);
        }
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    c.pty_path = path != nullptr ? path : "";
    fprintf(stderr, "corvane: %s on %s\n", what, path != nullptr ? path : "?");
    c.in_fd = master;
    c.out_fd = master;
}

} // namespace

namespace sim {

void console_start(const console_config &config) {
    terminal &c = con();
    if (c.kind != host_kind::off) {
        fatal("the console is already started");
    }
    bool fresh = last_boot() == boot_kind::power_on;
    c.port = serial_port::console;
    switch (config.kind) {
    case console_kind::pty:
        c.kind = host_kind::pty;
        start_pty(c, env_pty_fd, "console");
        break;
    case console_kind::streams:
        c.kind = host_kind::stream;
        c.in_fd = config.in_fd;
        c.out_fd = config.out_fd;
        break;
    case console_kind::automatic:
        c.kind = isatty(STDIN_FILENO) ? host_kind::terminal : host_kind::stream;
        if (c.kind == host_kind::terminal) {
            start_terminal(c, fresh);
        } else {
            c.in_fd = STDIN_FILENO;
            c.out_fd = STDOUT_FILENO;
        }
        break;
    }
    c.power_off_at_eof = config.power_off_at_end_of_input;
    c.connected = c.kind != host_kind::pty;
    // A terminal that stops reading must not end the board.
    signal(SIGPIPE, SIG_IGN);

    // Typing that a reboot interrupted goes first.
    std::string pending;
    std::string bytes;
    if (take_env(env_rx_pending, &pending) && hex_decode(pending, &bytes)) {
        (void)usb_host::send(serial_port::console, reinterpret_cast<const uint8_t *>(bytes.data()),
                             bytes.size());
    }
    sim::usbd::cdc_acm_on_input_exhausted(on_input_exhausted);

    atexit(at_process_exit);
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(at_process_exit);
    }
    start_threads(c);
    if (config.data_pty) {
        terminal &d = data_term();
        d.port = serial_port::data;
        d.kind = host_kind::pty;
        start_pty(d, env_data_pty_fd, "data port");
        d.connected = false;
        start_threads(d);
    }
}

std::string console_pty_path() {
    return con().pty_path;
}

std::string console_data_pty_path() {
    return data_term().pty_path;
}

static void flush_terminal(terminal &t) {
    if (t.kind == host_kind::off) {
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + flush_limit;
    if (usb_host::started()) {
        (void)usb_host::flush(t.port, flush_limit);
    }
    std::unique_lock lock(t.mutex);
    t.tx_progress.wait_until(lock, deadline, [&] { return t.tx.empty() && !t.tx_busy; });
}

void console_flush() {
    flush_terminal(con());
    flush_terminal(data_term());
}

static void hand_over_pty(terminal &t, const char *env_fd) {
    if (t.kind == host_kind::pty) {
        fcntl(t.in_fd, F_SETFD, 0);
        setenv(env_fd, std::to_string(t.in_fd).c_str(), 1);
    }
}

void console_prepare_exec() {
    terminal &c = con();
    if (c.kind == host_kind::off) {
        return;
    }
    console_flush();
    hand_over_pty(c, env_pty_fd);
    hand_over_pty(data_term(), env_data_pty_fd);
    if (tty_raw) {
        setenv(env_tty_saved,
               hex_encode({reinterpret_cast<const uint8_t *>(&tty_saved), sizeof tty_saved}).c_str(),
               1);
    }
    // What the device has taken is in the board's RAM and gone with it;
    // what the host still holds goes to the next boot.
    std::string bytes = usb_host::unsent(serial_port::console);
    if (!bytes.empty()) {
        setenv(env_rx_pending,
               hex_encode({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}).c_str(), 1);
    }
}

void power_off(int status) {
    static std::atomic<bool> powering_off{false};
    if (powering_off.exchange(true)) {
        for (;;) {
            pause();
        }
    }
    console_flush();
    restore_terminal();
    flash_power_off();
    hardware_power_off();
    heap_stats_power_off();
    fflush(nullptr);
    _exit(status);
}

} // namespace sim
