// The board's UART (devicetree node uart0, the nRF5340's UARTE0), behind
// board.UART(). Its far end is a pseudo-terminal whose path --uart PATH
// links at PATH (a serial tool opens PATH), or nothing; the control socket
// can also send it bytes and read what it transmitted.
//
// Receive: bytes from the far end wait in `incoming` until the UART's
// receive FIFO (rx_fifo_size bytes) has room, so a sender faster than the
// firmware simply waits. While receive interrupts are enabled and the FIFO
// holds bytes, the UART's thread runs the driver's callback as an interrupt
// handler, again while the callback takes bytes and some remain
// (level-triggered), and again when bytes arrive or the interrupt is
// enabled anew.
//
// Transmit: uart_poll_out hands the byte to the far end at once (dropped
// when no client has the pseudo-terminal open, or when the client's
// buffer is full) and records it for the control socket.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <zephyr/drivers/uart.h>
#include <zephyr/sys/printk.h>

#include "sim/kernel_internal.h"
#include "sim/sim.h"
#include "sim/uart.h"
#include "sim/uart_receiver.h"

namespace {

constexpr size_t rx_fifo_size = 256;
// What the control socket keeps of the transmitted bytes until it reads them.
constexpr size_t tx_record_limit = 64 * 1024;
// How often a pseudo-terminal without a client is checked for one.
constexpr int pty_probe_ms = 20;
constexpr const char *env_uart_fd = "CORVANE_UART_FD";

struct uart_state {
    sim::uart_receiver rx;
    // From the far end or the control socket, not yet in the FIFO; guarded
    // by the receiver's mutex.
    std::string incoming;

    std::mutex mutex; // guards everything below
    std::string transmitted;
    int far_fd = -1; // the pseudo-terminal's master side
    std::string link_path;
    int wake_rd = -1;
    int wake_wr = -1;
    bool thread_started = false;
};

uart_state &uart() {
    static uart_state *u = new uart_state;
    return *u;
}

device_state uart_device_state = {true, 0};

void wake(uart_state &u) {
    if (u.wake_wr >= 0) {
        char b = 1;
        ssize_t ignored = write(u.wake_wr, &b, 1);
        (void)ignored;
    }
}

// Moves waiting bytes into the FIFO as room allows; receiver mutex held.
void fill_fifo(sim::uart_receiver &rx) {
    std::string &incoming = uart().incoming;
    size_t n = std::min(incoming.size(), rx.room_locked());
    if (n > 0) {
        rx.put_locked(reinterpret_cast<const uint8_t *>(incoming.data()), n);
        incoming.erase(0, n);
    }
}

int uart_sim_fifo_read(const device *, uint8_t *rx_data, int size) {
    return uart().rx.read(rx_data, size);
}

int uart_sim_poll_in(const device *dev, unsigned char *p_char) {
    return uart_sim_fifo_read(dev, p_char, 1) == 1 ? 0 : -1;
}

void uart_sim_poll_out(const device *, unsigned char out_char) {
    uart_state &u = uart();
    std::lock_guard lock(u.mutex);
    if (u.transmitted.size() >= tx_record_limit) {
        u.transmitted.erase(0, tx_record_limit / 2);
    }
    u.transmitted += (char)out_char;
    if (u.far_fd >= 0) {
        // Without a client the byte is lost, as on a cut line (a
        // pseudo-terminal would keep it for the next client); a client that
        // does not read loses what does not fit.
        pollfd p = {u.far_fd, 0, 0};
        poll(&p, 1, 0);
        if ((p.revents & POLLHUP) == 0) {
            ssize_t ignored = write(u.far_fd, &out_char, 1);
            (void)ignored;
        }
    }
}

int uart_sim_fifo_fill(const device *dev, const uint8_t *tx_data, int size) {
    for (int i = 0; i < size; i++) {
        uart_sim_poll_out(dev, tx_data[i]);
    }
    return size;
}

void uart_sim_irq_rx_enable(const device *) {
    uart().rx.enable();
}

void uart_sim_irq_rx_disable(const device *) {
    uart().rx.disable();
}

int uart_sim_irq_rx_ready(const device *) {
    return uart().rx.ready();
}

int uart_sim_irq_update(const device *) {
    return 1;
}

void start_thread(uart_state &u);

void uart_sim_irq_callback_set(const device *, uart_irq_callback_user_data_t cb,
                               void *user_data) {
    uart_state &u = uart();
    {
        std::lock_guard lock(u.mutex);
        start_thread(u);
    }
    u.rx.set_callback(cb, user_data);
}

int uart_sim_line_ctrl_get(const device *, uint32_t ctrl, uint32_t *val) {
    if (ctrl == UART_LINE_CTRL_BAUD_RATE) {
        *val = 115200;
        return 0;
    }
    return -ENOTSUP;
}

int uart_sim_line_ctrl_set(const device *, uint32_t, uint32_t) {
    return -ENOTSUP;
}

const uart_driver_api uart_sim_api = {
    uart_sim_poll_in,          uart_sim_poll_out,        uart_sim_fifo_fill,
    uart_sim_fifo_read,        uart_sim_irq_rx_enable,   uart_sim_irq_rx_disable,
    uart_sim_irq_rx_ready,     uart_sim_irq_rx_ready,    uart_sim_irq_update,
    uart_sim_irq_callback_set, uart_sim_line_ctrl_set,   uart_sim_line_ctrl_get,
    nullptr,                   nullptr,                  nullptr,
    nullptr,
};

} // namespace

const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_uart_8000 = {
    "uart@8000", nullptr, &uart_sim_api, &uart_device_state, nullptr};

namespace {

void uart_thread() {
    pthread_setname_np(pthread_self(), "sim-uart0");
    uart_state &u = uart();
    for (;;) {
        u.rx.deliver(&sim_device_DT_N_S_soc_S_peripheral_50000000_S_uart_8000, fill_fifo);
        bool room;
        {
            std::lock_guard lock(u.rx.mutex);
            room = u.incoming.size() < rx_fifo_size;
        }
        pollfd fds[2] = {{u.wake_rd, POLLIN, 0}, {room ? u.far_fd : -1, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(u.wake_rd, drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            char buf[rx_fifo_size];
            ssize_t n = read(u.far_fd, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard lock(u.rx.mutex);
                u.incoming.append(buf, (size_t)n);
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // No client has the pseudo-terminal open: look again shortly.
            poll(nullptr, 0, pty_probe_ms);
        }
    }
}

// UART mutex held.
void start_thread(uart_state &u) {
    if (u.thread_started) {
        return;
    }
    int w[2];
    if (pipe2(w, O_CLOEXEC | O_NONBLOCK) != 0) {
        sim::fatal("uart0: cannot create the wake pipe: %s", strerror(errno));
    }
    u.wake_rd = w[0];
    u.wake_wr = w[1];
    u.rx.capacity = rx_fifo_size;
    u.rx.wake = [] { wake(uart()); };
    u.thread_started = true;
    std::thread(uart_thread).detach();
}

} // namespace

namespace sim {

bool uart_start(const std::string &link_path, std::string *error) {
    uart_state &u = uart();
    std::lock_guard lock(u.mutex);
    int master = -1;
    const char *inherited = getenv(env_uart_fd);
    if (inherited != nullptr) {
        int fd = atoi(inherited);
        unsetenv(env_uart_fd);
        if (fd > 2 && fcntl(fd, F_GETFD) >= 0) {
            master = fd;
            fcntl(master, F_SETFD, FD_CLOEXEC);
        }
    }
    bool fresh = master < 0;
    if (fresh) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            *error = std::string("cannot create the UART's pseudo-terminal: ") + strerror(errno);
            return false;
        }
        struct termios raw;
        tcgetattr(master, &raw);
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
    }
    const char *pts = ptsname(master);
    if (pts == nullptr) {
        *error = "cannot name the UART's pseudo-terminal";
        return false;
    }
    if (fresh) {
        // Opening and closing the client side once marks "no client yet".
        int probe = open(pts, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (probe >= 0) {
            close(probe);
        }
        struct stat st;
        if (lstat(link_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            *error = "--uart " + link_path + ": exists and is not a symbolic link";
            close(master);
            return false;
        }
        unlink(link_path.c_str());
        if (symlink(pts, link_path.c_str()) != 0) {
            *error = "--uart " + link_path + ": " + strerror(errno);
            close(master);
            return false;
        }
        fprintf(stderr, "corvane: uart0 on %s (%s)\n", link_path.c_str(), pts);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    u.far_fd = master;
    u.link_path = link_path;
    start_thread(u);
    return true;
}

void uart_send(const std::string &bytes) {
    uart_state &u = uart();
    {
        std::lock_guard lock(u.mutex);
        start_thread(u);
    }
    std::lock_guard lock(u.rx.mutex);
    u.incoming += bytes;
    wake(u);
}

std::string uart_take_transmitted() {
    uart_state &u = uart();
    std::lock_guard lock(u.mutex);
    std::string out;
    out.swap(u.transmitted);
    return out;
}

std::string uart_link_path() {
    uart_state &u = uart();
    std::lock_guard lock(u.mutex);
    return u.link_path;
}

void uart_prepare_exec() {
    uart_state &u = uart();
    std::lock_guard lock(u.mutex);
    if (u.far_fd >= 0) {
        fcntl(u.far_fd, F_SETFD, 0);
        setenv(env_uart_fd, std::to_string(u.far_fd).c_str(), 1);
    }
}

void uart_power_off() {
    uart_state &u = uart();
    std::lock_guard lock(u.mutex);
    if (!u.link_path.empty()) {
        unlink(u.link_path.c_str());
    }
}

} // namespace sim
