// SPI on the RTOS's SPI controller. Buses exist only as devices the board
// defines. A transfer is started asynchronously; while the controller clocks
// it, the main thread keeps running background tasks and sleeps until about
// when the transfer should end. If an exception becomes pending (Ctrl-C)
// first, the transfer is stopped with spi_release, which returns only once
// the controller no longer writes into the buffers, and the operation fails:
// a controller still writing into a buffer that the program has dropped
// would corrupt whatever the heap puts there next. The lock is bus_lock.h's.
#include "shared-bindings/busio/SPI.h"

#include <cstring>

#include "ports/zephyr-cv/common-hal/busio/bus_lock.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// The settings of a new bus.
constexpr uint32_t SPI_DEFAULT_FREQUENCY = 100000;
constexpr uint8_t SPI_DEFAULT_BITS = 8;
// Kernel ticks: 32768 per second, 32 per raw tick of the sleep timer.
constexpr uint64_t KERNEL_TICKS_PER_SECOND = 32768;
constexpr uint64_t KERNEL_TICKS_PER_RAW_TICK = 32;

void common_hal_busio_spi_construct(busio_spi_obj_t *, const mcu_pin_obj_t *, const mcu_pin_obj_t *,
                                    const mcu_pin_obj_t *, bool) {
    ku_raise_NotImplementedError_varg(KU_ERROR_TEXT("Use device tree to define %q devices"), KU_QSTR_SPI);
}

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *device) {
    self->spi_device = device;
    k_mutex_init(&self->mutex);
    k_poll_signal_init(&self->signal);
    self->has_lock = false;
    self->active_config = 0;
    for (struct spi_config &config : self->config) {
        config.frequency = SPI_DEFAULT_FREQUENCY;
        config.operation = SPI_OP_MODE_MASTER | SPI_TRANSFER_MSB | SPI_WORD_SET(SPI_DEFAULT_BITS);
        config.slave = 0;
    }
}

void common_hal_busio_spi_deinit(busio_spi_obj_t *) {
}

void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *) {
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *) {
    return false;
}

void common_hal_busio_spi_never_reset(busio_spi_obj_t *) {
}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    uint16_t operation = SPI_OP_MODE_MASTER | SPI_TRANSFER_MSB | SPI_WORD_SET(bits);
    if (polarity == 1) {
        operation |= SPI_MODE_CPOL;
    }
    if (phase == 1) {
        operation |= SPI_MODE_CPHA;
    }
    const struct spi_config &active = self->config[self->active_config];
    if (active.frequency != baudrate || active.operation != operation) {
        self->active_config ^= 1;
        struct spi_config &next = self->config[self->active_config];
        next.frequency = baudrate;
        next.operation = operation;
    }
    return true;
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    return bus_lock_try(&self->mutex, &self->has_lock);
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    bus_lock_release(&self->mutex, &self->has_lock);
}

bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    while (!common_hal_busio_spi_try_lock(self)) {
        if (ku_hal_is_interrupted() || supervisor_ticks_ms64() >= deadline) {
            return false;
        }
        background_callback_run_all();
    }
    return true;
}

// Sleeps for most of the transfer's expected time (one raw tick at a time
// once that has passed), so that a long transfer costs no processor time.
static void wait_a_while(uint64_t expected_end) {
    uint64_t now = static_cast<uint64_t>(k_uptime_ticks());
    uint64_t raw_ticks = 1;
    if (expected_end > now + 2 * KERNEL_TICKS_PER_RAW_TICK) {
        raw_ticks = (expected_end - now) / KERNEL_TICKS_PER_RAW_TICK - 1;
    } else if (expected_end + 2 * KERNEL_TICKS_PER_RAW_TICK > now) {
        // Close to the end: the controller is about to finish.
        k_yield();
        return;
    }
    port_interrupt_after_ticks(static_cast<uint32_t>(raw_ticks));
    port_idle_until_interrupt();
}

// [tx] null sends zeros, [rx] null discards what arrives.
static bool transceive(busio_spi_obj_t *self, const uint8_t *tx, uint8_t *rx, size_t length) {
    if (length == 0) {
        return true;
    }
    const struct spi_config *config = &self->config[self->active_config];
    struct spi_buf tx_buf = {const_cast<uint8_t *>(tx), length};
    struct spi_buf rx_buf = {rx, length};
    struct spi_buf_set tx_set = {&tx_buf, 1};
    struct spi_buf_set rx_set = {&rx_buf, 1};
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, config, tx != nullptr ? &tx_set : nullptr,
                              rx != nullptr ? &rx_set : nullptr, &self->signal) != 0) {
        return false;
    }
    uint64_t bits = static_cast<uint64_t>(length) * SPI_WORD_SIZE_GET(config->operation);
    uint64_t expected_end = static_cast<uint64_t>(k_uptime_ticks()) +
                            bits * KERNEL_TICKS_PER_SECOND / (config->frequency > 0 ? config->frequency : 1);
    for (;;) {
        unsigned int signaled;
        int result;
        k_poll_signal_check(&self->signal, &signaled, &result);
        if (signaled != 0) {
            return result == 0;
        }
        if (ku_hal_is_interrupted()) {
            spi_release(self->spi_device, config);
            // The driver raises the signal of every transfer it started; one
            // still to come would end the next transfer's wait early.
            do {
                k_yield();
                k_poll_signal_check(&self->signal, &signaled, &result);
            } while (signaled == 0);
            return false;
        }
        background_callback_run_all();
        wait_a_while(expected_end);
    }
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t length) {
    return transceive(self, data, nullptr, length);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t length, uint8_t write_value) {
    if (length == 0) {
        return true;
    }
    if (write_value == 0) {
        return transceive(self, nullptr, data, length);
    }
    // The collected heap when a program runs, else (or when it is full) the
    // port heap.
    auto *tx = gc_alloc_possible() ? static_cast<uint8_t *>(m_malloc_maybe(length)) : nullptr;
    bool on_gc_heap = tx != nullptr;
    if (!on_gc_heap) {
        tx = static_cast<uint8_t *>(port_malloc(length, true));
    }
    if (tx == nullptr) {
        return false;
    }
    memset(tx, write_value, length);
    bool ok = transceive(self, tx, data, length);
    if (on_gc_heap) {
        m_free(tx);
    } else {
        port_free(tx);
    }
    return ok;
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in,
                                   size_t length) {
    return transceive(self, data_out, data_in, length);
}
