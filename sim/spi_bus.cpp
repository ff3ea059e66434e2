// The SPI controller (devicetree node spi4, the nRF5340's SPIM4) and the
// peripherals attached to it. A transfer runs on the controller's own
// thread, as the controller's DMA runs beside the processor: it clocks its
// bytes in real time at the configured frequency (8 bits per byte), each to
// the peripheral whose chip select is low at that moment, and writes the
// received bytes into the receive buffers as they arrive. At the end it
// raises the caller's poll signal (asynchronous transfers) or wakes the
// caller (synchronous ones).
//
// The transmit bytes are copied when the transfer starts; the receive
// buffers belong to the driver until the end, or until spi_release stops
// the transfer: after spi_release returns nothing more is written.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <zephyr/drivers/spi.h>
#include <zephyr/sys/printk.h>

#include "sim/buses.h"
#include "sim/kernel_internal.h"
#include "sim/pins.h"

namespace {

using sim_clock = std::chrono::steady_clock;

// The longest the controller's thread sleeps between deliveries: bytes are
// delivered in slices of about this much bus time.
constexpr auto slice = std::chrono::microseconds(500);

struct peripheral {
    const sim::spi_peripheral_ops *ops;
    void *self;
    int listener;
};

struct job {
    std::vector<uint8_t> tx;                   // the bytes to clock out
    std::vector<std::pair<uint8_t *, size_t>> rx; // where received bytes go
    size_t length = 0;
    uint32_t frequency = 0;
    bool lsb_first = false;
    bool loop = false;
    k_poll_signal *signal = nullptr;
};

struct controller {
    std::mutex mutex; // guards the fields below; the job's buffers while it runs
    std::condition_variable changed;
    bool busy = false;    // a job is queued or running
    bool cancel = false;
    int result = 0;       // of the last job
    uint64_t finished = 0; // jobs finished
    job current;
    bool thread_started = false;
};

controller &ctl() {
    static controller *c = new controller;
    return *c;
}

std::map<unsigned, peripheral> &peripherals() {
    static auto *p = new std::map<unsigned, peripheral>;
    return *p;
}

device_state spi_state = {true, 0};

uint8_t reverse_bits(uint8_t b) {
    b = (uint8_t)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (uint8_t)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return (uint8_t)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// One byte on the wire: every selected peripheral takes MOSI; their MISO
// outputs meet on one line, where a 0 wins (and two selected at once is
// the firmware's fault, logged once per transfer). With none selected MISO
// floats and reads 0. Hardware lock held.
uint8_t clock_byte(uint8_t mosi, bool *warned) {
    uint8_t miso = 0xFF;
    int selected = 0;
    for (auto &[cs, p] : peripherals()) {
        if (sim::pin_level(cs) == 0) {
            miso &= p.ops->exchange(p.self, mosi);
            selected++;
        }
    }
    if (selected > 1 && !*warned) {
        printk("sim: spi4: %d peripherals selected at once\n", selected);
        *warned = true;
    }
    return selected > 0 ? miso : 0;
}

// Runs the current job; controller mutex held by [lock], released while
// sleeping. Returns the result.
int run_job(std::unique_lock<std::mutex> &lock) {
    controller &c = ctl();
    job &j = c.current;
    double byte_seconds = 8.0 / j.frequency;
    auto start = sim_clock::now();
    size_t done = 0;
    size_t rx_index = 0;
    size_t rx_offset = 0;
    bool warned = false;
    while (done < j.length) {
        if (c.cancel) {
            return -ECANCELED;
        }
        double elapsed = std::chrono::duration<double>(sim_clock::now() - start).count();
        size_t due = std::min(j.length, (size_t)(elapsed / byte_seconds) + 1);
        if (due > done) {
            std::lock_guard hw(sim::hardware_mutex());
            for (; done < due; done++) {
                uint8_t out = j.tx[done];
                uint8_t wire = j.lsb_first ? reverse_bits(out) : out;
                uint8_t got = clock_byte(wire, &warned);
                if (j.loop) {
                    got = wire;
                }
                if (j.lsb_first) {
                    got = reverse_bits(got);
                }
                while (rx_index < j.rx.size() && rx_offset >= j.rx[rx_index].second) {
                    rx_index++;
                    rx_offset = 0;
                }
                if (rx_index < j.rx.size()) {
                    if (j.rx[rx_index].first != nullptr) {
                        j.rx[rx_index].first[rx_offset] = got;
                    }
                    rx_offset++;
                }
            }
        }
        // Sleep until the next byte is due, at most a slice.
        auto next = start + std::chrono::duration_cast<sim_clock::duration>(
                                std::chrono::duration<double>(byte_seconds * (double)(done + 1)));
        auto until = std::min(next, sim_clock::now() + slice);
        c.changed.wait_until(lock, until, [&] { return c.cancel; });
    }
    // The last byte's bits take their time too.
    auto end = start + std::chrono::duration_cast<sim_clock::duration>(
                           std::chrono::duration<double>(byte_seconds * (double)j.length));
    c.changed.wait_until(lock, end, [&] { return c.cancel; });
    return c.cancel ? -ECANCELED : 0;
}

void controller_thread() {
    pthread_setname_np(pthread_self(), "sim-spi4");
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    uint64_t taken = 0;
    for (;;) {
        c.changed.wait(lock, [&] { return c.busy && c.finished == taken; });
        int result = run_job(lock);
        k_poll_signal *sig = c.current.signal;
        c.current = job{};
        c.result = result;
        c.busy = false;
        c.cancel = false;
        c.finished++;
        taken = c.finished;
        c.changed.notify_all();
        if (sig != nullptr) {
            lock.unlock();
            k_poll_signal_raise(sig, result);
            lock.lock();
        }
    }
}

size_t total_length(const spi_buf_set *set) {
    size_t n = 0;
    if (set != nullptr) {
        for (size_t i = 0; i < set->count; i++) {
            n += set->buffers[i].len;
        }
    }
    return n;
}

// Queues a job; on success [*ticket] is the count of finished jobs at
// which it is done.
int start(const spi_config *config, const spi_buf_set *tx_bufs, const spi_buf_set *rx_bufs,
          k_poll_signal *sig, uint64_t *ticket) {
    if (config == nullptr || SPI_OP_MODE_GET(config->operation) != SPI_OP_MODE_MASTER ||
        SPI_WORD_SIZE_GET(config->operation) != 8) {
        return -ENOTSUP;
    }
    if (config->frequency == 0) {
        return -EINVAL;
    }
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (c.busy) {
        return -EBUSY;
    }
    job j;
    j.length = std::max(total_length(tx_bufs), total_length(rx_bufs));
    j.tx.assign(j.length, 0);
    if (tx_bufs != nullptr) {
        size_t at = 0;
        for (size_t i = 0; i < tx_bufs->count; i++) {
            const spi_buf &b = tx_bufs->buffers[i];
            if (b.buf != nullptr) {
                std::copy_n(static_cast<const uint8_t *>(b.buf), b.len, j.tx.begin() + (long)at);
            }
            at += b.len;
        }
    }
    if (rx_bufs != nullptr) {
        for (size_t i = 0; i < rx_bufs->count; i++) {
            j.rx.emplace_back(static_cast<uint8_t *>(rx_bufs->buffers[i].buf),
                              rx_bufs->buffers[i].len);
        }
    }
    j.frequency = std::min(config->frequency, sim::spi_max_frequency);
    j.lsb_first = (config->operation & SPI_TRANSFER_LSB) != 0;
    j.loop = (config->operation & SPI_MODE_LOOP) != 0;
    j.signal = sig;
    if (j.length == 0) {
        if (sig != nullptr) {
            lock.unlock();
            k_poll_signal_raise(sig, 0);
        }
        *ticket = 0;
        return 0;
    }
    c.current = std::move(j);
    c.busy = true;
    c.cancel = false;
    *ticket = c.finished + 1;
    if (!c.thread_started) {
        c.thread_started = true;
        std::thread(controller_thread).detach();
    }
    c.changed.notify_all();
    return 0;
}

int spi_sim_transceive(const device *, const spi_config *config, const spi_buf_set *tx_bufs,
                       const spi_buf_set *rx_bufs) {
    sim::check_may_block("spi_transceive");
    uint64_t ticket;
    int ret = start(config, tx_bufs, rx_bufs, nullptr, &ticket);
    if (ret != 0 || ticket == 0) {
        return ret;
    }
    // The caller waits as a thread blocked in the kernel does: without its
    // interrupt lock.
    sim::irq_suspension irqs;
    irqs.release();
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    c.changed.wait(lock, [&] { return c.finished >= ticket; });
    return c.result;
}

int spi_sim_transceive_async(const device *, const spi_config *config,
                             const spi_buf_set *tx_bufs, const spi_buf_set *rx_bufs,
                             k_poll_signal *sig) {
    uint64_t ticket;
    return start(config, tx_bufs, rx_bufs, sig, &ticket);
}

int spi_sim_release(const device *, const spi_config *) {
    controller &c = ctl();
    std::unique_lock lock(c.mutex);
    if (c.busy) {
        c.cancel = true;
        c.changed.notify_all();
        uint64_t target = c.finished + 1;
        c.changed.wait(lock, [&] { return c.finished >= target; });
    }
    return 0;
}

const spi_driver_api spi_sim_api = {spi_sim_transceive, spi_sim_transceive_async,
                                    spi_sim_release};

} // namespace

const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_spi_a000 = {
    "spi@a000", nullptr, &spi_sim_api, &spi_state, nullptr};

namespace sim {

bool spi_attach(unsigned cs_pin, const spi_peripheral_ops *ops, void *self) {
    std::lock_guard lock(hardware_mutex());
    if (cs_pin >= pin_count || peripherals().count(cs_pin) != 0) {
        return false;
    }
    int id = pin_listen(cs_pin, [ops, self](unsigned, int level) { ops->select(self, level == 0); });
    peripherals()[cs_pin] = peripheral{ops, self, id};
    return true;
}

void spi_detach(unsigned cs_pin, void *self) {
    std::lock_guard lock(hardware_mutex());
    auto it = peripherals().find(cs_pin);
    if (it != peripherals().end() && it->second.self == self) {
        pin_unlisten(it->second.listener);
        peripherals().erase(it);
    }
}

} // namespace sim
