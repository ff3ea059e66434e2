// The receive side that the simulated UARTs share (the console and uart0):
// the receive FIFO, the receive interrupt's enable and callback, and its
// delivery. The interrupt is level-triggered: the delivering thread runs
// the callback in interrupt context while the interrupt is enabled and the
// FIFO holds bytes, again as long as the callback takes bytes and some
// remain, and again after bytes arrive or the interrupt is enabled anew; a
// change of the line (end of input, a client coming or going) raises it
// once with no byte.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include <zephyr/drivers/uart.h>

namespace sim {

struct uart_receiver {
    size_t capacity = 256; // bytes the FIFO holds before the far end waits
    void (*wake)() = nullptr; // wakes the delivering thread

    std::mutex mutex; // guards everything below
    std::deque<uint8_t> fifo;
    bool eof = false;        // the far end has no more to send
    bool enabled = false;
    bool kick = false;       // the interrupt should (re)run for bytes
    bool line_event = false; // the line changed
    uart_irq_callback_user_data_t callback = nullptr;
    void *callback_data = nullptr;

    // The driver's calls.
    int read(uint8_t *out, int size);
    int read_locked(uint8_t *out, int size);
    void enable();
    void disable();
    int ready();
    void set_callback(uart_irq_callback_user_data_t cb, void *user_data);

    // The far end: bytes in (mutex held), a change of the line.
    void put_locked(const uint8_t *bytes, size_t n);
    void raise_line_event();
    // Room in the FIFO; mutex held.
    size_t room_locked() const;
    // The interrupt should run now; mutex held.
    bool due_locked() const;
    // Runs the interrupt while it is due, for [dev]; [refill] (may be null)
    // moves bytes that wait outside the FIFO in, with the mutex held.
    void deliver(const struct device *dev, void (*refill)(uart_receiver &));
};

} // namespace sim
