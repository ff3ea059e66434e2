// The console (devicetree node cdc_acm_uart0, the chosen zephyr_console):
// on the board the USB CDC ACM port, here a UART whose host side is the
// terminal on standard input (raw mode), a pseudo-terminal (--pty), or
// plain streams when standard input is not a terminal.
//
// Receive: a reader thread moves bytes from the host into `rx`, the UART's
// receive FIFO, at most rx_fifo_size of them, so a host that sends faster than
// the firmware reads simply waits. While receive interrupts are enabled and
// the FIFO holds bytes, the reader runs the driver's callback as an interrupt
// handler; the interrupt is level-triggered: it runs again as long as the
// callback takes bytes and some remain, and again after new bytes arrive or
// the interrupt is re-enabled. A change of the line (end of input, a client
// opening or closing the pseudo-terminal) also raises it, with no byte.
//
// Transmit: uart_poll_out appends to `tx` and a writer thread hands it to the
// host. A pseudo-terminal with no client open is not connected (DTR low), and
// bytes written then are dropped, as a USB serial port without a host drops
// them.
//
// End of input on a plain stream powers the board off once the firmware asks
// the UART for a byte (uart_poll_in) and none is left, so that everything
// piped in is read first.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include <zephyr/drivers/uart.h>
#include <zephyr/sys/printk.h>

#include "sim/hardware.h"
#include "sim/kernel_internal.h"
#include "sim/sim.h"
#include "sim/uart_receiver.h"

namespace {

// Bytes the UART holds before the host side has to wait.
constexpr size_t rx_fifo_size = 256;
// Bytes queued for the host before uart_poll_out waits, as a UART stalls
// while its transmitter is busy.
constexpr size_t tx_buffer_size = 64 * 1024;
// How often a pseudo-terminal without a client is checked for one.
constexpr int pty_probe_ms = 20;
// How long power-off and reboot wait for the host to take pending output.
constexpr auto flush_limit = std::chrono::seconds(2);

constexpr const char *env_pty_fd = "CORVANE_PTY_FD";
constexpr const char *env_tty_saved = "CORVANE_TTY_SAVED";
constexpr const char *env_rx_pending = "CORVANE_CONSOLE_RX";

enum class host_kind { off, terminal, pty, stream };

struct console {
    host_kind kind = host_kind::off;
    int in_fd = -1;
    int out_fd = -1;
    bool power_off_at_eof = false;
    int wake_rd = -1;
    int wake_wr = -1;
    std::atomic<bool> connected{false};
    std::string pty_path;

    sim::uart_receiver rx; // the receive FIFO and interrupt

    std::mutex mutex; // guards the transmit side below
    std::condition_variable tx_progress;
    std::string tx;
    bool tx_busy = false;
};

console &con() {
    static console *c = new console;
    return *c;
}

// Written once before the terminal goes raw, read by signal handlers.
bool tty_raw = false;
struct termios tty_saved;

device_state console_state = {false, 0};

void restore_terminal() {
    if (tty_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &tty_saved);
    }
}

void wake_reader(console &c) {
    if (c.wake_wr >= 0) {
        char b = 1;
        ssize_t ignored = write(c.wake_wr, &b, 1);
        (void)ignored;
    }
}

// ---------------------------------------------------------------------------
// Driver operations.

int console_poll_in(const device *, unsigned char *p_char) {
    console &c = con();
    // Under the interrupt lock no receive interrupt is half-way through
    // moving bytes, so "nothing left" is really nothing left.
    unsigned key = irq_lock();
    bool exhausted;
    int got;
    {
        std::lock_guard lock(c.rx.mutex);
        got = c.rx.read_locked(p_char, 1);
        // Read together with the FIFO: bytes that came with the end of
        // input are still to be read.
        exhausted = got == 0 && !k_is_in_isr() && c.kind == host_kind::stream && c.rx.eof &&
                    c.power_off_at_eof;
    }
    irq_unlock(key);
    if (exhausted) {
        sim::power_off(0);
    }
    return got == 1 ? 0 : -1;
}

void console_poll_out(const device *, unsigned char out_char) {
    console &c = con();
    std::unique_lock lock(c.mutex);
    if (c.kind == host_kind::off || !c.connected) {
        return;
    }
    c.tx_progress.wait(lock, [&] { return c.tx.size() < tx_buffer_size; });
    c.tx.push_back((char)out_char);
    if (c.tx.size() == 1) {
        c.tx_progress.notify_all();
    }
}

int console_fifo_read(const device *, uint8_t *rx_data, int size) {
    return con().rx.read(rx_data, size);
}

int console_fifo_fill(const device *dev, const uint8_t *tx_data, int size) {
    for (int i = 0; i < size; i++) {
        console_poll_out(dev, tx_data[i]);
    }
    return size;
}

void console_irq_rx_enable(const device *) {
    con().rx.enable();
}

void console_irq_rx_disable(const device *) {
    con().rx.disable();
}

int console_irq_rx_ready(const device *) {
    return con().rx.ready();
}

int console_irq_update(const device *) {
    return 1;
}

void console_irq_callback_set(const device *, uart_irq_callback_user_data_t cb, void *user_data) {
    con().rx.set_callback(cb, user_data);
}

int console_line_ctrl_get(const device *, uint32_t ctrl, uint32_t *val) {
    switch (ctrl) {
    case UART_LINE_CTRL_DTR:
    case UART_LINE_CTRL_DCD:
    case UART_LINE_CTRL_DSR:
        *val = con().connected ? 1 : 0;
        return 0;
    case UART_LINE_CTRL_RTS:
        *val = 1;
        return 0;
    case UART_LINE_CTRL_BAUD_RATE:
        *val = 115200;
        return 0;
    default:
        return -ENOTSUP;
    }
}

int console_line_ctrl_set(const device *, uint32_t ctrl, uint32_t) {
    switch (ctrl) {
    case UART_LINE_CTRL_DCD:
    case UART_LINE_CTRL_DSR:
    case UART_LINE_CTRL_BAUD_RATE:
        return 0;
    default:
        return -ENOTSUP;
    }
}

const uart_driver_api console_api = {
    console_poll_in,        console_poll_out,        console_fifo_fill,
    console_fifo_read,      console_irq_rx_enable,   console_irq_rx_disable,
    console_irq_rx_ready,   console_irq_rx_ready,    console_irq_update,
    console_irq_callback_set, console_line_ctrl_set, console_line_ctrl_get,
    nullptr, nullptr, nullptr, nullptr,
};

} // namespace

const struct device sim_device_DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart0 = {
    "cdc_acm_uart0", nullptr, &console_api, &console_state,
                                               nullptr};

namespace {

// ---------------------------------------------------------------------------
// The reader thread.

void set_connected(console &c, bool up) {
    if (c.connected.exchange(up) == up) {
        return;
    }
    c.rx.raise_line_event();
    std::lock_guard lock(c.mutex);
    if (!up) {
        // Output queued for a client that left is not for the next one.
        c.tx.clear();
        c.tx_progress.notify_all();
    }
}

void probe_pty(console &c) {
    pollfd p = {c.in_fd, 0, 0};
    poll(&p, 1, 0);
    set_connected(c, (p.revents & POLLHUP) == 0);
}

void read_input(console &c, size_t room) {
    uint8_t buf[rx_fifo_size];
    ssize_t n = read(c.in_fd, buf, room < sizeof buf ? room : sizeof buf);
    if (n > 0) {
        if (c.kind == host_kind::terminal && memchr(buf, sim::power_off_key, (size_t)n)) {
            sim::power_off(0);
        }
        std::lock_guard lock(c.rx.mutex);
        c.rx.put_locked(buf, (size_t)n);
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    switch (c.kind) {
    case host_kind::terminal:
        // The terminal hung up: nobody is left to use the board.
        sim::power_off(0);
    case host_kind::pty:
        set_connected(c, false);
        return;
    default: {
        std::lock_guard lock(c.rx.mutex);
        c.rx.eof = true;
        c.rx.line_event = true;
        return;
    }
    }
}

void reader_thread() {
    pthread_setname_np(pthread_self(), "sim-console-rx");
    console &c = con();
    for (;;) {
        c.rx.deliver(&sim_device_DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart0, nullptr);
        if (c.kind == host_kind::pty) {
            probe_pty(c);
        }
        size_t room;
        {
            std::lock_guard lock(c.rx.mutex);
            if (c.rx.due_locked()) {
                continue;
            }
            room = c.rx.eof ? 0 : c.rx.room_locked();
        }
        bool offline = c.kind == host_kind::pty && !c.connected;
        pollfd fds[2] = {{c.wake_rd, POLLIN, 0}, {-1, 0, 0}};
        if (!offline) {
            if (room > 0) {
                fds[1] = {c.in_fd, POLLIN, 0};
            } else if (c.kind == host_kind::pty) {
                fds[1] = {c.in_fd, 0, 0}; // still notice the client leaving
            }
        }
        if (poll(fds, 2, offline ? pty_probe_ms : -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(c.wake_rd, drain, sizeof drain) > 0) {
            }
        }
        if (room > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            read_input(c, room);
        }
    }
}

// ---------------------------------------------------------------------------
// The writer thread.

void write_out(console &c, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(c.out_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && c.connected) {
            pollfd p = {c.out_fd, POLLOUT, 0};
            poll(&p, 1, pty_probe_ms);
            continue;
        }
        return; // the host is gone: the bytes are lost, as on a cut line
    }
}

void writer_thread() {
    pthread_setname_np(pthread_self(), "sim-console-tx");
    console &c = con();
    std::string chunk;
    std::unique_lock lock(c.mutex);
    for (;;) {
        c.tx_progress.wait(lock, [&] { return !c.tx.empty(); });
        chunk.swap(c.tx);
        c.tx_busy = true;
        c.tx_progress.notify_all();
        lock.unlock();
        write_out(c, chunk);
        chunk.clear();
        lock.lock();
        c.tx_busy = false;
        c.tx_progress.notify_all();
    }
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

void start_terminal(console &c, bool fresh) {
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

void start_pty(console &c) {
    int master = -1;
    std::string inherited;
    if (take_env(env_pty_fd, &inherited)) {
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
            sim::fatal("cannot create the console's pseudo-terminal: %s", strerror(errno));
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
    fprintf(stderr, "corvane: console on %s\n", path != nullptr ? path : "?");
    c.in_fd = master;
    c.out_fd = master;
}

} // namespace

namespace sim {

void console_start(const console_config &config) {
    console &c = con();
    if (c.kind != host_kind::off) {
        fatal("the console is already started");
    }
    bool fresh = last_boot() == boot_kind::power_on;
    switch (config.kind) {
    case console_kind::pty:
        c.kind = host_kind::pty;
        start_pty(c);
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
    // A host that stops reading must not end the board.
    signal(SIGPIPE, SIG_IGN);

    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        fatal("cannot create the console's wake pipe: %s", strerror(errno));
    }
    c.wake_rd = wake[0];
    c.wake_wr = wake[1];
    c.rx.capacity = rx_fifo_size;
    c.rx.wake = [] { wake_reader(con()); };

    std::string pending;
    std::string bytes;
    if (take_env(env_rx_pending, &pending) && hex_decode(pending, &bytes)) {
        std::lock_guard lock(c.rx.mutex);
        c.rx.put_locked(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }

    atexit(at_process_exit);
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(at_process_exit);
    }
    console_state.initialized = true;
    std::thread(reader_thread).detach();
    std::thread(writer_thread).detach();
}

std::string console_pty_path() {
    return con().pty_path;
}

void console_flush() {
    console &c = con();
    if (c.kind == host_kind::off) {
        return;
    }
    std::unique_lock lock(c.mutex);
    c.tx_progress.wait_for(lock, flush_limit, [&] { return c.tx.empty() && !c.tx_busy; });
}

void console_prepare_exec() {
    console &c = con();
    if (c.kind == host_kind::off) {
        return;
    }
    console_flush();
    if (c.kind == host_kind::pty) {
        fcntl(c.in_fd, F_SETFD, 0);
        setenv(env_pty_fd, std::to_string(c.in_fd).c_str(), 1);
    }
    if (tty_raw) {
        setenv(env_tty_saved,
               hex_encode({reinterpret_cast<const uint8_t *>(&tty_saved), sizeof tty_saved}).c_str(),
               1);
    }
    std::lock_guard lock(c.rx.mutex);
    if (!c.rx.fifo.empty()) {
        std::string bytes(c.rx.fifo.begin(), c.rx.fifo.end());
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
