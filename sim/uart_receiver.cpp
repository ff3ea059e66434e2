// The UARTs' shared receive side (see sim/uart_receiver.h).
#include "sim/uart_receiver.h"

#include "sim/kernel_internal.h"

namespace sim {

int uart_receiver::read_locked(uint8_t *out, int size) {
    // Taken before the loop pops anything, so only a read that starts on a full FIFO and removes a
    // byte wakes the delivering thread.
    bool was_full = fifo.size() >= capacity;
    int n = 0;
    while (n < size && !fifo.empty()) {
        out[n++] = fifo.front();
        fifo.pop_front();
    }
    // The far end waited for room.
    if (was_full && n > 0 && wake != nullptr) {
        wake();
    }
    return n;
}

int uart_receiver::read(uint8_t *out, int size) {
    std::lock_guard lock(mutex);
    return read_locked(out, size);
}

void uart_receiver::enable() {
    std::lock_guard lock(mutex);
    if (!enabled) {
        enabled = true;
        kick = true;
        if (wake != nullptr) {
            wake();
        }
    }
}

void uart_receiver::disable() {
    std::lock_guard lock(mutex);
    enabled = false;
}

int uart_receiver::ready() {
    std::lock_guard lock(mutex);
    return enabled && !fifo.empty() ? 1 : 0;
}

void uart_receiver::set_callback(uart_irq_callback_user_data_t cb, void *user_data) {
    std::lock_guard lock(mutex);
    callback = cb;
    callback_data = user_data;
    kick = true;
    if (wake != nullptr) {
        wake();
    }
}

// Neither checks capacity nor wakes the thread: the caller limits n with room_locked.
void uart_receiver::put_locked(const uint8_t *bytes, size_t n) {
    fifo.insert(fifo.end(), bytes, bytes + n);
    kick = true;
}

void uart_receiver::raise_line_event() {
    std::lock_guard lock(mutex);
    line_event = true;
}

size_t uart_receiver::room_locked() const {
    // A FIFO above capacity gives 0, where the unsigned subtraction would wrap.
    return fifo.size() < capacity ? capacity - fifo.size() : 0;
}

bool uart_receiver::due_locked() const {
    // A line event needs no bytes, but it stays pending while the interrupt is disabled or has no
    // callback.
    return enabled && callback != nullptr && ((kick && !fifo.empty()) || line_event);
}

void uart_receiver::deliver(const device *dev, void (*refill)(uart_receiver &)) {
    for (;;) {
        uart_irq_callback_user_data_t cb;
        void *data;
        size_t before;
        {
            std::lock_guard lock(mutex);
            if (refill != nullptr) {
                refill(*this);
            }
            if (!due_locked()) {
                return;
            }
            // Cleared before the callback runs, so bytes or line events that come in meanwhile
            // count for the next round.
            kick = false;
            line_event = false;
            cb = callback;
            data = callback_data;
            before = fifo.size();
        }
        // The mutex is free here because the callback may call read or disable, which lock it.
        unsigned key = isr_enter();
        cb(dev, data);
        isr_exit(key);
        std::lock_guard lock(mutex);
        // With 10 bytes before and 6 left, the callback runs again; one that took nothing is not
        // repeated for the same bytes, which would spin.
        if (fifo.size() < before) {
            kick = true;
        }
    }
}

} // namespace sim
