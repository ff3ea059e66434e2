// usb_cdc.Serial's Python interface: the generic stream methods over the
// stream protocol below, and the properties and buffer methods, with their
// argument checks. Instances come only from the USB bring-up.
#include "shared-bindings/usb_cdc/Serial.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"

// Stream control requests beyond py/stream.h, and the poll answer bits.
static constexpr ku_uint_t STREAM_POLL = 3;
// The same bit values serve in the mask the poller passes in and in the answer it gets back, so a
// bit can be tested in one and set in the other without translation.
static constexpr uintptr_t STREAM_POLL_RD = 0x0001;
static constexpr uintptr_t STREAM_POLL_WR = 0x0004;

// The longest time-out kept, in seconds (about 31 years): the kernel's tick
// count must not overflow; anything longer waits as good as for ever.
static constexpr ku_float_t TIMEOUT_MAX_SECONDS = 1e9f;

// Converts the object reference straight to the UART structure and checks neither its type nor its
// state, so self_in must already be a Serial.
static usb_cdc_serial_obj_t *serial_of(ku_obj_t self_in) {
    return ku_obj_to_ptr<usb_cdc_serial_obj_t>(self_in);
}

// ---------------------------------------------------------------------------
// Stream protocol.

static ku_uint_t usb_cdc_serial_read_stream(ku_obj_t self_in, void *buf, ku_uint_t size, int *errcode) {
    // An empty read ends here, so it neither waits for the read time-out nor touches *errcode.
    if (size == 0) {
        return 0;
    }
    // A result shorter than size means the line went quiet: if 10 bytes are asked for and 4 arrive
    // before a time-out, the result is 4.
    return common_hal_usb_cdc_serial_read(serial_of(self_in), static_cast<uint8_t *>(buf), size, errcode);
}

static ku_uint_t usb_cdc_serial_write_stream(ku_obj_t self_in, const void *buf, ku_uint_t size, int *errcode) {
    // Bytes dropped because nobody listens still count as taken, so the returned count does not
    // prove that the host received them.
    return common_hal_usb_cdc_serial_write(serial_of(self_in), static_cast<const uint8_t *>(buf), size, errcode);
}

// Answers two requests, flush and poll; anything else fails with KU_EINVAL.
static ku_uint_t usb_cdc_serial_ioctl_stream(ku_obj_t self_in, ku_uint_t request, uintptr_t arg, int *errcode) {
    usb_cdc_serial_obj_t *self = serial_of(self_in);
    // Flush reports success without asking the UART, so its result says nothing about bytes still
    // queued for output.
    if (request == KU_STREAM_FLUSH) {
        return 0;
    }
    if (request == STREAM_POLL) {
        // Only conditions named in arg are tested and reported. With arg 0x0005, 3 bytes received
        // and 2 still going out, the answer is 0x0001: readable, but not writable.
        ku_uint_t ready = 0;
        if ((arg & STREAM_POLL_RD) && common_hal_usb_cdc_serial_get_in_waiting(self) > 0) {
            ready |= STREAM_POLL_RD;
        }
        // Writable means that nothing at all is waiting to go out, which is stricter than there
        // being some room left.
        if ((arg & STREAM_POLL_WR) && common_hal_usb_cdc_serial_get_out_waiting(self) == 0) {
            ready |= STREAM_POLL_WR;
        }
        // Zero is a valid answer here, meaning that nothing asked about is ready; it is not an
        // error.
        return ready;
    }
    *errcode = KU_EINVAL;
    // This return value marks the failure and *errcode carries the reason, so the two have to be
    // set together.
    return KU_STREAM_ERROR;
}

// The generic stream methods in the locals table reach the port through these three functions. The
// initialisers are positional, so their order must follow the fields of ku_stream_p_t.
static const ku_stream_p_t usb_cdc_serial_stream_p = {
    KU_QSTRNULL_PROTOCOL, usb_cdc_serial_read_stream, usb_cdc_serial_write_stream, usb_cdc_serial_ioctl_stream,
    0, 1, 1, 0,
};

// ---------------------------------------------------------------------------
// Properties and methods.

static ku_obj_t usb_cdc_serial_get_in_waiting(ku_obj_t self_in) {
    return ku_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_in_waiting(serial_of(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_get_in_waiting_obj, usb_cdc_serial_get_in_waiting);
// The three slots are getter, setter and deleter. None in the last two makes the property
// read-only.
static const ku_obj_property_t usb_cdc_serial_in_waiting_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&usb_cdc_serial_get_in_waiting_obj), ku_const_none, ku_const_none}};

static ku_obj_t usb_cdc_serial_get_out_waiting(ku_obj_t self_in) {
    // This is the same count that the poll request compares with zero, so out_waiting == 0 in
    // Python agrees with the port polling as writable.
    return ku_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_out_waiting(serial_of(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_get_out_waiting_obj, usb_cdc_serial_get_out_waiting);
static const ku_obj_property_t usb_cdc_serial_out_waiting_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&usb_cdc_serial_get_out_waiting_obj), ku_const_none, ku_const_none}};

static ku_obj_t usb_cdc_serial_reset_input_buffer(ku_obj_t self_in) {
    common_hal_usb_cdc_serial_reset_input_buffer(serial_of(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_reset_input_buffer_obj, usb_cdc_serial_reset_input_buffer);

static ku_obj_t usb_cdc_serial_reset_output_buffer(ku_obj_t self_in) {
    common_hal_usb_cdc_serial_reset_output_buffer(serial_of(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_reset_output_buffer_obj, usb_cdc_serial_reset_output_buffer);

// Seconds as Python sees them: None for no time-out.
static ku_obj_t timeout_to_obj(float seconds) {
    // Any negative value reads back as None, not just the -1 stored by timeout_from_obj. Zero is a
    // real time-out and comes back as 0.0.
    if (seconds < 0) {
        return ku_const_none;
    }
    return ku_obj_new_float(seconds);
}

// None is no time-out (stored as -1); otherwise a non-negative number.
static float timeout_from_obj(ku_obj_t value, qstr arg_name) {
    // None is a single shared object, so comparing references is enough. It must be caught before
    // the number check below, which is meant for numbers.
    if (value == ku_const_none) {
        // Numbers are required to be non-negative, so this marker can never be confused with a
        // time-out the caller gave, not even 0.
        return -1.0f;
    }
    ku_float_t seconds = ku_arg_validate_obj_float_non_negative(value, 0, arg_name);
    // Large values are clamped silently instead of being refused: 2.5 passes unchanged, while 5e9
    // becomes 1e9.
    return seconds > TIMEOUT_MAX_SECONDS ? TIMEOUT_MAX_SECONDS : seconds;
}

static ku_obj_t usb_cdc_serial_get_timeout(ku_obj_t self_in) {
    return timeout_to_obj(common_hal_usb_cdc_serial_get_timeout(serial_of(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_get_timeout_obj, usb_cdc_serial_get_timeout);

static ku_obj_t usb_cdc_serial_set_timeout(ku_obj_t self_in, ku_obj_t value) {
    // The value is converted before the setter is called, so a rejected argument raises while the
    // old time-out is still in place.
    common_hal_usb_cdc_serial_set_timeout(serial_of(self_in), timeout_from_obj(value, KU_QSTR_timeout));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(usb_cdc_serial_set_timeout_obj, usb_cdc_serial_set_timeout);
// With a setter but no deleter, the attribute can be assigned but not deleted.
static const ku_obj_property_t usb_cdc_serial_timeout_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&usb_cdc_serial_get_timeout_obj), ku_obj_from_const_ptr(&usb_cdc_serial_set_timeout_obj),
     ku_const_none}};

static ku_obj_t usb_cdc_serial_get_write_timeout(ku_obj_t self_in) {
    return timeout_to_obj(common_hal_usb_cdc_serial_get_write_timeout(serial_of(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_get_write_timeout_obj, usb_cdc_serial_get_write_timeout);

static ku_obj_t usb_cdc_serial_set_write_timeout(ku_obj_t self_in, ku_obj_t value) {
    // The rules are those of timeout; only the name passed along differs, so that an error message
    // names write_timeout.
    common_hal_usb_cdc_serial_set_write_timeout(serial_of(self_in), timeout_from_obj(value, KU_QSTR_write_timeout));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(usb_cdc_serial_set_write_timeout_obj, usb_cdc_serial_set_write_timeout);
static const ku_obj_property_t usb_cdc_serial_write_timeout_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&usb_cdc_serial_get_write_timeout_obj),
     ku_obj_from_const_ptr(&usb_cdc_serial_set_write_timeout_obj), ku_const_none}};

static ku_obj_t usb_cdc_serial_get_connected(ku_obj_t self_in) {
    // The answer reflects whether the object is constructed over its UART, not whether a program
    // on the host has the port open.
    return ku_obj_new_bool(common_hal_usb_cdc_serial_get_connected(serial_of(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(usb_cdc_serial_get_connected_obj, usb_cdc_serial_get_connected);
static const ku_obj_property_t usb_cdc_serial_connected_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&usb_cdc_serial_get_connected_obj), ku_const_none, ku_const_none}};

// Reading, writing and flushing use the shared stream objects; only the properties and buffer
// resets are specific to this type. The unbuffered readline variants take one byte at a time, so
// bytes after the newline stay in the port for the next read.
static const ku_rom_map_elem_t usb_cdc_serial_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_flush), KU_ROM_PTR(&ku_stream_flush_obj)},
    {KU_ROM_QSTR(KU_QSTR_read), KU_ROM_PTR(&ku_stream_read_obj)},
    {KU_ROM_QSTR(KU_QSTR_readinto), KU_ROM_PTR(&ku_stream_readinto_obj)},
    {KU_ROM_QSTR(KU_QSTR_readline), KU_ROM_PTR(&ku_stream_unbuffered_readline_obj)},
    {KU_ROM_QSTR(KU_QSTR_readlines), KU_ROM_PTR(&ku_stream_unbuffered_readlines_obj)},
    {KU_ROM_QSTR(KU_QSTR_write), KU_ROM_PTR(&ku_stream_write_obj)},
    {KU_ROM_QSTR(KU_QSTR_in_waiting), KU_ROM_PTR(&usb_cdc_serial_in_waiting_obj)},
    {KU_ROM_QSTR(KU_QSTR_out_waiting), KU_ROM_PTR(&usb_cdc_serial_out_waiting_obj)},
    {KU_ROM_QSTR(KU_QSTR_reset_input_buffer), KU_ROM_PTR(&usb_cdc_serial_reset_input_buffer_obj)},
    {KU_ROM_QSTR(KU_QSTR_reset_output_buffer), KU_ROM_PTR(&usb_cdc_serial_reset_output_buffer_obj)},
    {KU_ROM_QSTR(KU_QSTR_timeout), KU_ROM_PTR(&usb_cdc_serial_timeout_obj)},
    {KU_ROM_QSTR(KU_QSTR_write_timeout), KU_ROM_PTR(&usb_cdc_serial_write_timeout_obj)},
    {KU_ROM_QSTR(KU_QSTR_connected), KU_ROM_PTR(&usb_cdc_serial_connected_obj)},
};
static KU_DEFINE_CONST_DICT(usb_cdc_serial_locals_dict, usb_cdc_serial_locals_dict_table);

// No make_new is given, so Python code cannot construct a Serial. KU_TYPEF_SPECIAL_ACCESSORS is
// what makes attribute lookup run the property objects in the table, and KU_TYPEF_ITER_STREAM
// makes iteration go through the stream protocol.
KU_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, KU_QSTR_Serial, KU_TYPEF_ITER_STREAM | KU_TYPEF_SPECIAL_ACCESSORS,
                         protocol, &usb_cdc_serial_stream_p, locals_dict, &usb_cdc_serial_locals_dict);
