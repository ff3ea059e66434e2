// busio.UART: a type without Python methods on this port. Only the board
// makes one (board.UART()); constructing it from Python is not available.
#include "shared-bindings/busio/UART.h"

#include "py/runtime.h"

static ku_obj_t busio_uart_make_new(const ku_obj_type_t *, size_t, size_t, const ku_obj_t *) {
    ku_raise_type(&ku_type_NotImplementedError);
}

KU_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KU_QSTR_UART, 0, make_new, busio_uart_make_new);
