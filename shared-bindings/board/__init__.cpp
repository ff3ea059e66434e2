// The board module object and its bus accessors.
#include "shared-bindings/board/__init__.h"

#include "py/objmodule.h"

static ku_obj_t board_i2c() {
    return common_hal_board_create_i2c();
}
KU_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, board_i2c);

static ku_obj_t board_spi() {
    return common_hal_board_create_spi();
}
KU_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);

static ku_obj_t board_uart() {
    return common_hal_board_create_uart();
}
KU_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

const ku_obj_module_t board_module = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&board_module_globals)};
