// The CDC ACM class of the device stack: two instances, "cdc_acm_0" and
// "cdc_acm_1", each a function of two interfaces (communication with its
// notification endpoint, data with a bulk pair) joined by an interface
// association, and each a UART device for the firmware ("Corvane Console",
// "Corvane Data").
//
// Receive: one OUT buffer (a packet) is queued on the bulk OUT endpoint at
// a time, and only when the bytes of the previous one have all entered the
// UART's receive FIFO; until then the host's data is NAKed, so a firmware
// that does not read holds the host back and no byte is lost. The FIFO's
// interrupt works as on the board's other UARTs (sim/uart_receiver.h), on
// the instance's own delivery thread.
//
// Transmit: uart_poll_out and uart_fifo_fill put bytes in a FIFO; one IN
// buffer of up to tx_chunk bytes at a time carries them to the host. While
// the function is configured and the host holds DTR, a full FIFO makes
// uart_poll_out wait for the host to read; otherwise (no host, no terminal
// open, or inside an interrupt handler) the bytes that do not fit are
// dropped, as a serial port without a listener drops them. The built-in
// host says when a terminal is waiting for the port (it will raise DTR once
// it has enumerated the device): output then waits for it a while instead
// of being dropped before the host could open the port.
//
// End of input: the built-in host says after how many bytes of the current
// configuration its terminal side had no more (a sim-only signal; the bytes
// themselves came over the bus). uart_poll_in outside an interrupt that
// finds all of them read reports it to the function the host side set.
//
// Class requests: SET/GET_LINE_CODING, SET_CONTROL_LINE_STATE and
// SEND_BREAK; line coding and DTR changes reach the application as stack
// messages and the firmware's UART callback as a line event. Setting DCD
// or DSR (uart_line_ctrl_set) sends a SERIAL_STATE notification.
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "sim/device_registry.h"
#include "sim/kernel_internal.h"
#include "sim/uart_receiver.h"
#include "sim/usb_host_builtin.h"
#include "sim/usbd_class.h"

namespace {

constexpr size_t rx_fifo_size = 256;
constexpr size_t tx_fifo_size = 1024;
// The most bytes one IN buffer carries.
constexpr size_t tx_chunk = 512;
constexpr uint16_t bulk_packet = 64;
constexpr uint16_t notify_packet = 16;
constexpr uint8_t notify_interval = 10; // frames (ms)

// Class requests and the notification.
constexpr uint8_t req_set_line_coding = 0x20;
constexpr uint8_t req_get_line_coding = 0x21;
constexpr uint8_t req_set_control_line_state = 0x22;
constexpr uint8_t req_send_break = 0x23;
constexpr uint8_t notify_serial_state = 0x20;
constexpr uint16_t control_line_dtr = 0x01;
constexpr uint16_t control_line_rts = 0x02;
constexpr uint16_t serial_state_dcd = 0x01; // bRxCarrier
constexpr uint16_t serial_state_dsr = 0x02; // bTxCarrier

// Endpoint slots in the class record.
constexpr size_t ep_notify = 0;
constexpr size_t ep_out = 1;
constexpr size_t ep_in = 2;

struct cdc_acm {
    usbd_class_node node;
    const struct device *dev;

    sim::uart_receiver rx;
    std::mutex mutex; // guards everything below
    std::condition_variable cv; // tx room, state changes
    bool wake_pending = false;
    std::string staging; // received, not yet in the FIFO
    std::deque<uint8_t> tx;
    bool enabled = false; // configured
    uint64_t generation = 0; // buffers of an earlier configuration are stale
    bool out_armed = false;
    bool tx_in_flight = false;
    bool tx_irq_enabled = false;
    bool tx_kick = false;
    uint8_t line_coding[7] = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8}; // 115200 8N1
    uint16_t line_state = 0;
    uint16_t serial_state = 0;
    bool thread_started = false;
    uint64_t tx_sent = 0;      // bytes handed to the host, ever
    uint64_t rx_received = 0;  // bytes from the host in this configuration
    bool input_ended = false;  // after input_total bytes of this configuration
    uint64_t input_total = 0;
    bool host_expected = false; // a terminal will open the port
};

// How long output waits for a host that said it would open the port.
constexpr auto expected_host_limit = std::chrono::seconds(5);

void (*input_exhausted)(int index) = nullptr;

cdc_acm &instance(size_t i);

cdc_acm *of_device(const device *dev) {
    return &instance(*static_cast<const size_t *>(dev->data));
}

cdc_acm *of_node(usbd_class_node *node) {
    return static_cast<cdc_acm *>(node->data);
}

void wake(cdc_acm &a) {
    std::lock_guard lock(a.mutex);
    a.wake_pending = true;
    a.cv.notify_all();
}

// Moves staged bytes into the FIFO as room allows; receiver mutex held.
void fill_fifo(cdc_acm &a) {
    std::lock_guard lock(a.mutex);
    size_t n = std::min(a.staging.size(), a.rx.room_locked());
    if (n > 0) {
        a.rx.put_locked(reinterpret_cast<const uint8_t *>(a.staging.data()), n);
        a.staging.erase(0, n);
    }
}

// Class mutex held.
void arm_out(cdc_acm &a) {
    if (!a.enabled || a.out_armed || !a.staging.empty()) {
        return;
    }
    sim::udc::buffer b;
    b.endpoint = a.node.endpoints[ep_out];
    b.capacity = bulk_packet;
    b.tag = a.generation;
    if (sim::udc::ep_enqueue(std::move(b)) == 0) {
        a.out_armed = true;
    }
}

// Class mutex held.
void kick_tx(cdc_acm &a) {
    if (!a.enabled || a.tx_in_flight || a.tx.empty()) {
        return;
    }
    size_t n = std::min(a.tx.size(), tx_chunk);
    sim::udc::buffer b;
    b.endpoint = a.node.endpoints[ep_in];
    b.data.assign(a.tx.begin(), a.tx.begin() + (long)n);
    b.zlp = true;
    b.tag = a.generation;
    if (sim::udc::ep_enqueue(std::move(b)) == 0) {
        a.tx.erase(a.tx.begin(), a.tx.begin() + (long)n);
        a.tx_in_flight = true;
        a.cv.notify_all();
    }
}

// Class mutex held.
void notify_state(cdc_acm &a) {
    if (!a.enabled) {
        return;
    }
    sim::udc::buffer b;
    b.endpoint = a.node.endpoints[ep_notify];
    uint8_t iface = a.node.first_interface;
    b.data = {0xA1, notify_serial_state, 0, 0, iface, 0, 2, 0, (uint8_t)(a.serial_state & 0xFF),
              (uint8_t)(a.serial_state >> 8)};
    b.tag = a.generation;
    (void)sim::udc::ep_enqueue(std::move(b));
}

void run_tx_interrupt(cdc_acm &a) {
    uart_irq_callback_user_data_t cb;
    void *data;
    {
        std::lock_guard lock(a.rx.mutex);
        cb = a.rx.callback;
        data = a.rx.callback_data;
    }
    if (cb != nullptr) {
        unsigned key = sim::isr_enter();
        cb(a.dev, data);
        sim::isr_exit(key);
    }
}

void delivery_thread(cdc_acm *a) {
    pthread_setname_np(pthread_self(), a->node.name);
    for (;;) {
        a->rx.deliver(a->dev, [](sim::uart_receiver &rx) {
            fill_fifo(&rx == &instance(0).rx ? instance(0) : instance(1));
        });
        bool tx_due;
        {
            std::lock_guard lock(a->mutex);
            arm_out(*a);
            tx_due = a->tx_kick && a->tx_irq_enabled && a->tx.size() < tx_fifo_size;
            a->tx_kick = false;
        }
        if (tx_due) {
            run_tx_interrupt(*a);
        }
        std::unique_lock lock(a->mutex);
        a->cv.wait(lock, [&] { return a->wake_pending; });
        a->wake_pending = false;
    }
}

void start_thread(cdc_acm &a) {
    std::lock_guard lock(a.mutex);
    if (!a.thread_started) {
        a.thread_started = true;
        std::thread(delivery_thread, &a).detach();
    }
}

// ---------------------------------------------------------------------------
// The UART driver.

int cdc_fifo_read(const device *dev, uint8_t *rx_data, int size) {
    return of_device(dev)->rx.read(rx_data, size);
}

int cdc_poll_in(const device *dev, unsigned char *c) {
    cdc_acm &a = *of_device(dev);
    bool exhausted;
    int got;
    {
        std::lock_guard rx_lock(a.rx.mutex);
        got = a.rx.read_locked(c, 1);
        std::lock_guard lock(a.mutex);
        exhausted = got == 0 && !k_is_in_isr() && a.input_ended && a.enabled &&
                    a.rx_received >= a.input_total && a.staging.empty();
    }
    if (got == 1) {
        wake(a); // room in the FIFO for what waits behind
    }
    if (exhausted && input_exhausted != nullptr) {
        input_exhausted(*static_cast<const size_t *>(dev->data) == 0 ? 0 : 1);
    }
    return got == 1 ? 0 : -1;
}

// Bytes queued, at most [size]; [wait]: wait for room where a host reads.
int put_tx(cdc_acm &a, const uint8_t *bytes, int size, bool wait) {
    std::unique_lock lock(a.mutex);
    int n = 0;
    while (n < size) {
        if (a.tx.size() >= tx_fifo_size) {
            bool host_reads = a.enabled && (a.line_state & control_line_dtr) != 0;
            if (!wait || k_is_in_isr()) {
                break;
            }
            if (host_reads) {
                a.cv.wait(lock);
                continue;
            }
            if (!a.host_expected) {
                break;
            }
            auto until = std::chrono::steady_clock::now() + expected_host_limit;
            if (!a.cv.wait_until(lock, until, [&] {
                    return a.tx.size() < tx_fifo_size || !a.host_expected ||
                           (a.enabled && (a.line_state & control_line_dtr) != 0);
                })) {
                a.host_expected = false; // it did not come: stop waiting for it
            }
            continue;
        }
        a.tx.push_back(bytes[n++]);
        kick_tx(a);
    }
    return n;
}

void cdc_poll_out(const device *dev, unsigned char c) {
    (void)put_tx(*of_device(dev), &c, 1, true);
}

int cdc_fifo_fill(const device *dev, const uint8_t *tx_data, int size) {
    return put_tx(*of_device(dev), tx_data, size, false);
}

void cdc_irq_rx_enable(const device *dev) {
    of_device(dev)->rx.enable();
}

void cdc_irq_rx_disable(const device *dev) {
    of_device(dev)->rx.disable();
}

int cdc_irq_rx_ready(const device *dev) {
    return of_device(dev)->rx.ready();
}

int cdc_irq_tx_ready(const device *dev) {
    cdc_acm &a = *of_device(dev);
    std::lock_guard lock(a.mutex);
    return a.tx_irq_enabled && a.tx.size() < tx_fifo_size ? 1 : 0;
}

int cdc_irq_is_pending(const device *dev) {
    return cdc_irq_rx_ready(dev) > 0 || cdc_irq_tx_ready(dev) > 0 ? 1 : 0;
}

int cdc_irq_update(const device *) {
    return 1;
}

void cdc_irq_callback_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    cdc_acm &a = *of_device(dev);
    start_thread(a);
    a.rx.set_callback(cb, user_data);
}

void cdc_irq_tx_enable(const device *dev) {
    cdc_acm &a = *of_device(dev);
    std::lock_guard lock(a.mutex);
    a.tx_irq_enabled = true;
    a.tx_kick = true;
    a.wake_pending = true;
    a.cv.notify_all();
}

void cdc_irq_tx_disable(const device *dev) {
    cdc_acm &a = *of_device(dev);
    std::lock_guard lock(a.mutex);
    a.tx_irq_enabled = false;
}

int cdc_irq_tx_complete(const device *dev) {
    cdc_acm &a = *of_device(dev);
    std::lock_guard lock(a.mutex);
    return a.tx.empty() && !a.tx_in_flight ? 1 : 0;
}

uint32_t baud_of(const uint8_t *coding) {
    return (uint32_t)coding[0] | (uint32_t)coding[1] << 8 | (uint32_t)coding[2] << 16 |
           (uint32_t)coding[3] << 24;
}

int cdc_line_ctrl_get(const device *dev, uint32_t ctrl, uint32_t *val) {
    cdc_acm &a = *of_device(dev);
    std::lock_guard lock(a.mutex);
    switch (ctrl) {
    case UART_LINE_CTRL_BAUD_RATE:
        *val = baud_of(a.line_coding);
        return 0;
    case UART_LINE_CTRL_DTR:
        *val = (a.line_state & control_line_dtr) != 0;
        return 0;
    case UART_LINE_CTRL_RTS:
        *val = (a.line_state & control_line_rts) != 0;
        return 0;
    case UART_LINE_CTRL_DCD:
        *val = (a.serial_state & serial_state_dcd) != 0;
        return 0;
    case UART_LINE_CTRL_DSR:
        *val = (a.serial_state & serial_state_dsr) != 0;
        return 0;
    default:
        return -ENOTSUP;
    }
}

int cdc_line_ctrl_set(const device *dev, uint32_t ctrl, uint32_t val) {
    cdc_acm &a = *of_device(dev);
    std::lock_guard lock(a.mutex);
    uint16_t bit;
    switch (ctrl) {
    case UART_LINE_CTRL_BAUD_RATE:
        // The rate a host set is only a number to a USB serial port.
        for (int i = 0; i < 4; i++) {
            a.line_coding[i] = (uint8_t)(val >> (8 * i));
        }
        return 0;
    case UART_LINE_CTRL_DCD:
        bit = serial_state_dcd;
        break;
    case UART_LINE_CTRL_DSR:
        bit = serial_state_dsr;
        break;
    default:
        return -ENOTSUP;
    }
    uint16_t before = a.serial_state;
    a.serial_state = val != 0 ? (uint16_t)(a.serial_state | bit) : (uint16_t)(a.serial_state & ~bit);
    if (a.serial_state != before) {
        notify_state(a);
    }
    return 0;
}

const uart_driver_api cdc_uart_api = {
    cdc_poll_in,        cdc_poll_out,         cdc_fifo_fill,       cdc_fifo_read,
    cdc_irq_rx_enable,  cdc_irq_rx_disable,   cdc_irq_rx_ready,    cdc_irq_is_pending,
    cdc_irq_update,     cdc_irq_callback_set, cdc_line_ctrl_set,   cdc_line_ctrl_get,
    cdc_irq_tx_enable,  cdc_irq_tx_disable,   cdc_irq_tx_ready,    cdc_irq_tx_complete,
};

// ---------------------------------------------------------------------------
// The class.

int class_init(usbd_class_node *node) {
    start_thread(*of_node(node));
    return 0;
}

void put(std::vector<uint8_t> *out, std::initializer_list<uint8_t> bytes) {
    out->insert(out->end(), bytes);
}

void class_describe(usbd_class_node *node, std::vector<uint8_t> *out) {
    uint8_t comm = node->first_interface;
    uint8_t data = (uint8_t)(comm + 1);
    // Interface association: the two interfaces are one ACM function.
    put(out, {8, USB_DESC_INTERFACE_ASSOC, comm, 2, USB_BCC_CDC_CONTROL, 0x02, 0x00, 0});
    sim::usbd::put_interface(out, comm, 1, USB_BCC_CDC_CONTROL, 0x02, 0x00);
    put(out, {5, USB_DESC_CS_INTERFACE, 0x00, 0x20, 0x01}); // header, CDC 1.20
    put(out, {5, USB_DESC_CS_INTERFACE, 0x01, 0x00, data}); // call management
    put(out, {4, USB_DESC_CS_INTERFACE, 0x02, 0x02});       // ACM: line coding, serial state
    put(out, {5, USB_DESC_CS_INTERFACE, 0x06, comm, data}); // union
    sim::usbd::put_endpoint(out, node, ep_notify);
    sim::usbd::put_interface(out, data, 2, USB_BCC_CDC_DATA, 0x00, 0x00);
    sim::usbd::put_endpoint(out, node, ep_out);
    sim::usbd::put_endpoint(out, node, ep_in);
}

void class_enable(usbd_class_node *node) {
    cdc_acm &a = *of_node(node);
    std::lock_guard lock(a.mutex);
    a.enabled = true;
    a.generation++;
    a.out_armed = false;
    a.tx_in_flight = false;
    a.rx_received = 0;
    a.input_ended = false;
    arm_out(a);
    kick_tx(a);
    a.wake_pending = true;
    a.cv.notify_all();
}

void class_disable(usbd_class_node *node) {
    cdc_acm &a = *of_node(node);
    {
        std::lock_guard lock(a.mutex);
        a.enabled = false;
        a.generation++;
        a.out_armed = false;
        a.tx_in_flight = false;
        a.line_state = 0; // the host is gone: no terminal holds the line
        a.cv.notify_all();
    }
    a.rx.raise_line_event();
    wake(a);
}

void class_transfer_done(usbd_class_node *node, sim::udc::buffer buf) {
    cdc_acm &a = *of_node(node);
    {
        std::lock_guard lock(a.mutex);
        if (buf.tag != a.generation) {
            return;
        }
        if (buf.endpoint == node->endpoints[ep_out]) {
            a.out_armed = false;
            if (buf.err == 0) {
                a.staging.append(reinterpret_cast<const char *>(buf.data.data()), buf.data.size());
                a.rx_received += buf.data.size();
            }
        } else if (buf.endpoint == node->endpoints[ep_in]) {
            a.tx_in_flight = false;
            if (buf.err == 0) {
                a.tx_sent += buf.data.size();
            }
            kick_tx(a);
            a.tx_kick = true;
            a.cv.notify_all();
        }
    }
    {
        std::lock_guard lock(a.rx.mutex);
        fill_fifo(a);
    }
    wake(a);
}

void line_changed(cdc_acm &a, usbd_msg_type type) {
    a.rx.raise_line_event();
    wake(a);
    usbd_msg msg{};
    msg.type = type;
    msg.dev = a.dev;
    sim::usbd::send_message(a.node.ctx, msg);
}

int class_to_host(usbd_class_node *node, const usb_setup_packet &setup, std::vector<uint8_t> *reply) {
    cdc_acm &a = *of_node(node);
    if (setup.bRequest != req_get_line_coding) {
        return -ENOTSUP;
    }
    std::lock_guard lock(a.mutex);
    reply->assign(a.line_coding, a.line_coding + sizeof a.line_coding);
    return 0;
}

int class_to_device(usbd_class_node *node, const usb_setup_packet &setup,
                    const std::vector<uint8_t> &data) {
    cdc_acm &a = *of_node(node);
    switch (setup.bRequest) {
    case req_set_line_coding: {
        if (data.size() != sizeof a.line_coding) {
            return -EINVAL;
        }
        {
            std::lock_guard lock(a.mutex);
            memcpy(a.line_coding, data.data(), sizeof a.line_coding);
        }
        line_changed(a, USBD_MSG_CDC_ACM_LINE_CODING);
        return 0;
    }
    case req_set_control_line_state: {
        {
            std::lock_guard lock(a.mutex);
            a.line_state = setup.wValue & (control_line_dtr | control_line_rts);
            a.cv.notify_all(); // a writer waiting for a reader that left stops waiting
        }
        line_changed(a, USBD_MSG_CDC_ACM_CONTROL_LINE_STATE);
        return 0;
    }
    case req_send_break:
        return 0;
    default:
        return -ENOTSUP;
    }
}

const sim::usbd::class_api cdc_acm_api = {
    class_init,      class_describe,  class_enable,    class_disable, class_transfer_done,
    class_to_host,   class_to_device, nullptr,         nullptr,
};

device_state device_states[2] = {{true, 0}, {true, 0}};
size_t device_index[2] = {0, 1};

} // namespace

// The UARTs: the devicetree nodes cdc_acm_uart0 (the chosen console) and
// cdc_acm_uart1.
const struct device sim_device_DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart0 = {
    "Corvane Console", nullptr, &cdc_uart_api, &device_states[0], &device_index[0]};
const struct device sim_device_DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart1 = {
    "Corvane Data", nullptr, &cdc_uart_api, &device_states[1], &device_index[1]};

namespace {

cdc_acm &instance(size_t i) {
    // Never destroyed: their threads wait on them until the process ends.
    static cdc_acm *const instances = new cdc_acm[2];
    return instances[i];
}

void set_up(cdc_acm &a, const char *name, const device *dev, void (*wake_fn)()) {
    a.node = {};
    a.node.name = name;
    a.node.api = &cdc_acm_api;
    a.node.data = &a;
    a.node.interface_count = 2;
    a.node.needs[ep_notify] = {true, USB_EP_TYPE_INTERRUPT, notify_packet, notify_interval};
    a.node.needs[ep_out] = {false, USB_EP_TYPE_BULK, bulk_packet, 0};
    a.node.needs[ep_in] = {true, USB_EP_TYPE_BULK, bulk_packet, 0};
    a.node.endpoint_count = 3;
    a.dev = dev;
    a.rx.capacity = rx_fifo_size;
    a.rx.wake = wake_fn;
    sim::usbd::class_add(&a.node);
    sim::device_register(dev);
}

// The receivers' wake functions carry no argument: one for each instance.
void wake_0() {
    wake(instance(0));
}
void wake_1() {
    wake(instance(1));
}

} // namespace

namespace sim::usbd {

void cdc_acm_set_up() {
    static std::once_flag once;
    std::call_once(once, [] {
        set_up(instance(0), "cdc_acm_0", &sim_device_DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart0,
               wake_0);
        set_up(instance(1), "cdc_acm_1", &sim_device_DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart1,
               wake_1);
    });
}

} // namespace sim::usbd

namespace sim::usbd {

void cdc_acm_end_of_input(int index, uint64_t total) {
    cdc_acm &a = instance(index == 0 ? 0 : 1);
    {
        std::lock_guard lock(a.mutex);
        a.input_ended = true;
        a.input_total = total;
    }
    // The firmware learns of it as a change of the line.
    a.rx.raise_line_event();
    wake(a);
}

void cdc_acm_host_expected(int index, bool expected) {
    cdc_acm &a = instance(index == 0 ? 0 : 1);
    std::lock_guard lock(a.mutex);
    a.host_expected = expected;
    a.cv.notify_all();
}

void cdc_acm_on_input_exhausted(void (*exhausted)(int index)) {
    input_exhausted = exhausted;
}

bool cdc_acm_tx_idle(int index, uint64_t *sent) {
    cdc_acm &a = instance(index == 0 ? 0 : 1);
    std::lock_guard lock(a.mutex);
    *sent = a.tx_sent;
    return a.tx.empty() && !a.tx_in_flight;
}

int cdc_acm_index_of_interface(uint8_t interface) {
    for (int i = 0; i < 2; i++) {
        cdc_acm &a = instance((size_t)i);
        if (a.node.ctx != nullptr && a.node.first_interface == interface) {
            return i;
        }
    }
    return -1;
}

} // namespace sim::usbd
