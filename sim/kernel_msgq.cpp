// Message queues: a ring of `max_msgs` slots of `msg_size` bytes in the
// caller's buffer. The oldest message is at `sim_read_index` and `used_msgs`
// follow it (wrapping); a purge empties the ring and bumps `sim_purges` so
// that senders blocked on a full queue give up with -ENOMSG.
#include <cstring>

#include "sim/kernel_internal.h"

namespace {

// Maps any running index onto the ring. With max_msgs 4, sim_read_index 3 and used_msgs 2, a put
// passes 5 and gets slot 1. The cast to size_t makes the byte offset a wide multiplication.
char *slot(k_msgq *q, uint32_t index) {
    return q->buffer_start + (size_t)(index % q->max_msgs) * q->msg_size;
}

} // namespace

// The queue keeps the pointer, so the buffer must hold max_msgs * msg_size bytes and outlive the
// queue.
void k_msgq_init(k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    std::lock_guard lock(sim::kernel_mutex());
    msgq->buffer_start = buffer;
    msgq->msg_size = msg_size;
    msgq->max_msgs = max_msgs;
    msgq->sim_read_index = 0;
    msgq->used_msgs = 0;
    msgq->sim_purges = 0;
}

int k_msgq_put(k_msgq *msgq, const void *data, k_timeout_t timeout) {
    bool no_wait = K_TIMEOUT_EQ(timeout, K_NO_WAIT);
    // Any timeout other than K_NO_WAIT is refused in an interrupt handler, even when there is room
    // and the call would not wait.
    if (!no_wait) {
        sim::check_may_block("k_msgq_put");
    }
    sim::irq_suspension irqs;
    std::unique_lock lock(sim::kernel_mutex());
    if (msgq->used_msgs >= msgq->max_msgs) {
        if (no_wait) {
            return -ENOMSG;
        }
        // A purge also makes room, so the count seen before waiting is what tells a purge from a
        // get.
        uint32_t purges = msgq->sim_purges;
        irqs.release();
        bool room = sim::wait_until(lock, sim::deadline_after(timeout), [&] {
            return msgq->used_msgs < msgq->max_msgs || msgq->sim_purges != purges;
        });
        // Tested before the room result: after a purge the ring has space, yet this sender must
        // still give up.
        if (msgq->sim_purges != purges) {
            return -ENOMSG;
        }
        if (!room) {
            return -EAGAIN;
        }
    }
    memcpy(slot(msgq, msgq->sim_read_index + msgq->used_msgs), data, msgq->msg_size);
    msgq->used_msgs++;
    // The condition is shared by all kernel objects, so everyone is woken and each waiter rechecks
    // its own predicate.
    sim::kernel_cond().notify_all();
    return 0;
}

int k_msgq_get(k_msgq *msgq, void *data, k_timeout_t timeout) {
    bool no_wait = K_TIMEOUT_EQ(timeout, K_NO_WAIT);
    if (!no_wait) {
        sim::check_may_block("k_msgq_get");
    }
    sim::irq_suspension irqs;
    std::unique_lock lock(sim::kernel_mutex());
    if (msgq->used_msgs == 0) {
        if (no_wait) {
            return -ENOMSG;
        }
        // Reached only on the blocking path. The interrupt lock must be free here, or an interrupt
        // handler could never run to put the awaited message.
        irqs.release();
        // The predicate looks only at used_msgs, so a purge does not end a waiting get; it goes on
        // until a message or the deadline.
        if (!sim::wait_until(lock, sim::deadline_after(timeout),
                             [&] { return msgq->used_msgs > 0; })) {
            return -EAGAIN;
        }
    }
    memcpy(data, slot(msgq, msgq->sim_read_index), msgq->msg_size);
    msgq->sim_read_index = (msgq->sim_read_index + 1) % msgq->max_msgs;
    msgq->used_msgs--;
    // Wakes senders blocked on a full ring.
    sim::kernel_cond().notify_all();
    return 0;
}

int k_msgq_peek(k_msgq *msgq, void *data) {
    std::lock_guard lock(sim::kernel_mutex());
    if (msgq->used_msgs == 0) {
        return -ENOMSG;
    }
    // Copies the oldest message but leaves the index and count alone, so the next get returns the
    // same one.
    memcpy(data, slot(msgq, msgq->sim_read_index), msgq->msg_size);
    return 0;
}

void k_msgq_purge(k_msgq *msgq) {
    std::lock_guard lock(sim::kernel_mutex());
    msgq->sim_read_index = 0;
    msgq->used_msgs = 0;
    msgq->sim_purges++;
    sim::kernel_cond().notify_all();
}

uint32_t k_msgq_num_used_get(k_msgq *msgq) {
    std::lock_guard lock(sim::kernel_mutex());
    return msgq->used_msgs;
}

uint32_t k_msgq_num_free_get(k_msgq *msgq) {
    std::lock_guard lock(sim::kernel_mutex());
    return msgq->max_msgs - msgq->used_msgs;
}
