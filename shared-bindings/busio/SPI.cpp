// busio.SPI: argument handling for the board's SPI bus. Configuration and
// transfers need the caller to hold the bus lock; try_lock alone works on a
// deinitialised object, as drivers probe a bus that way.
#include "shared-bindings/busio/SPI.h"

#include <cerrno>

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/util/buffer.h"
#include "shared-bindings/util/property.h"
#include "shared-bindings/util/util.h"

static ku_obj_t busio_spi_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw,
                                   const ku_obj_t *args) {
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_clock, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_MOSI, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_MISO, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_half_duplex, KU_ARG_KW_ONLY | KU_ARG_BOOL, {.u_bool = false}},
    };
    ku_arg_val_t vals[4];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed_args, vals);
    const mcu_pin_obj_t *clock = validate_obj_is_free_pin(vals[ARG_clock].u_obj, KU_QSTR_clock);
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(vals[ARG_MOSI].u_obj, KU_QSTR_MOSI);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(vals[ARG_MISO].u_obj, KU_QSTR_MISO);
    if (mosi == nullptr && miso == nullptr) {
        ku_raise_ValueError(KU_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    auto *self = ku_obj_malloc_with_finaliser<busio_spi_obj_t>(&busio_spi_type);
    common_hal_busio_spi_construct(self, clock, mosi, miso, vals[ARG_half_duplex].u_bool);
}

static busio_spi_obj_t *usable(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<busio_spi_obj_t>(self_in);
    if (common_hal_busio_spi_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static busio_spi_obj_t *locked(ku_obj_t self_in) {
    busio_spi_obj_t *self = usable(self_in);
    if (!common_hal_busio_spi_has_lock(self)) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

static void check_transfer(bool ok) {
    if (!ok) {
        ku_raise_OSError(EIO);
    }
}

static ku_obj_t busio_spi_deinit(ku_obj_t self_in) {
    common_hal_busio_spi_deinit(ku_obj_to_ptr<busio_spi_obj_t>(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_deinit);

static ku_obj_t busio_spi___enter__(ku_obj_t self_in) {
    usable(self_in);
    return self_in;
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_spi___enter___obj, busio_spi___enter__);

static ku_obj_t busio_spi___exit__(size_t, const ku_obj_t *args) {
    common_hal_busio_spi_deinit(ku_obj_to_ptr<busio_spi_obj_t>(args[0]));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_spi___exit___obj, 4, 4, busio_spi___exit__);

static ku_obj_t busio_spi_configure(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_baudrate, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 100000}},
        {KU_QSTR_polarity, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_phase, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_bits, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = locked(pos_args[0]);
    ku_arg_val_t vals[4];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed_args, vals);
    auto polarity = static_cast<uint8_t>(ku_arg_validate_int_range(vals[ARG_polarity].u_int, 0, 1, KU_QSTR_polarity));
    auto phase = static_cast<uint8_t>(ku_arg_validate_int_range(vals[ARG_phase].u_int, 0, 1, KU_QSTR_phase));
    auto bits = static_cast<uint8_t>(ku_arg_validate_int_range(vals[ARG_bits].u_int, 8, 9, KU_QSTR_bits));
    check_transfer(common_hal_busio_spi_configure(self, static_cast<uint32_t>(vals[ARG_baudrate].u_int),
                                                  polarity, phase, bits));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_configure);

static ku_obj_t busio_spi_try_lock(ku_obj_t self_in) {
    return ku_obj_new_bool(common_hal_busio_spi_try_lock(ku_obj_to_ptr<busio_spi_obj_t>(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_try_lock);

static ku_obj_t busio_spi_unlock(ku_obj_t self_in) {
    common_hal_busio_spi_unlock(usable(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_unlock);

// readinto(buffer, *, start=0, end=..., write_value=0); write takes the
// first three.
enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };
static const ku_arg_t buffer_args[] = {
    {KU_QSTR_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
    {KU_QSTR_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
    {KU_QSTR_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
    {KU_QSTR_write_value, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
};

static ku_obj_t busio_spi_readinto(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    busio_spi_obj_t *self = locked(pos_args[0]);
    ku_arg_val_t vals[4];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, buffer_args, vals);
    cv_buffer_slice_t in = cv_buffer_slice(vals[ARG_buffer].u_obj, KU_BUF_WRITE,
                                           static_cast<int32_t>(vals[ARG_start].u_int),
                                           static_cast<int32_t>(vals[ARG_end].u_int));
    if (in.len == 0) {
        return ku_const_none;
    }
    check_transfer(common_hal_busio_spi_read(self, in.data, in.len,
                                             static_cast<uint8_t>(vals[ARG_write_value].u_int)));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_readinto);

static ku_obj_t busio_spi_write(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    busio_spi_obj_t *self = locked(pos_args[0]);
    ku_arg_val_t vals[3];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, buffer_args, vals);
    cv_buffer_slice_t out = cv_buffer_slice(vals[ARG_buffer].u_obj, KU_BUF_READ,
                                            static_cast<int32_t>(vals[ARG_start].u_int),
                                            static_cast<int32_t>(vals[ARG_end].u_int));
    if (out.len == 0) {
        return ku_const_none;
    }
    check_transfer(common_hal_busio_spi_write(self, out.data, out.len));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_write);

static ku_obj_t busio_spi_write_readinto(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_out_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_in_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_out_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_out_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
        {KU_QSTR_in_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_in_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
    };
    busio_spi_obj_t *self = locked(pos_args[0]);
    ku_arg_val_t vals[6];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed_args, vals);
    cv_buffer_slice_t out = cv_buffer_slice(vals[ARG_out_buffer].u_obj, KU_BUF_READ,
                                            static_cast<int32_t>(vals[ARG_out_start].u_int),
                                            static_cast<int32_t>(vals[ARG_out_end].u_int));
    cv_buffer_slice_t in = cv_buffer_slice(vals[ARG_in_buffer].u_obj, KU_BUF_WRITE,
                                           static_cast<int32_t>(vals[ARG_in_start].u_int),
                                           static_cast<int32_t>(vals[ARG_in_end].u_int));
    if (out.len != in.len) {
        ku_raise_ValueError(KU_ERROR_TEXT("buffer slices must be of equal length"));
    }
    if (out.len == 0) {
        return ku_const_none;
    }
    check_transfer(common_hal_busio_spi_transfer(self, out.data, in.data, out.len));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_write_readinto);

static ku_obj_t busio_spi_get_frequency(ku_obj_t self_in) {
    return ku_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(usable(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_spi_get_frequency_obj, busio_spi_get_frequency);
static CV_PROPERTY_GETTER(busio_spi_frequency_obj, busio_spi_get_frequency_obj);

static const ku_rom_map_elem_t busio_spi_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_deinit), KU_ROM_PTR(&busio_spi_deinit_obj)},
    {KU_ROM_QSTR(KU_QSTR___del__), KU_ROM_PTR(&busio_spi_deinit_obj)},
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&busio_spi___enter___obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&busio_spi___exit___obj)},
    {KU_ROM_QSTR(KU_QSTR_configure), KU_ROM_PTR(&busio_spi_configure_obj)},
    {KU_ROM_QSTR(KU_QSTR_try_lock), KU_ROM_PTR(&busio_spi_try_lock_obj)},
    {KU_ROM_QSTR(KU_QSTR_unlock), KU_ROM_PTR(&busio_spi_unlock_obj)},
    {KU_ROM_QSTR(KU_QSTR_readinto), KU_ROM_PTR(&busio_spi_readinto_obj)},
    {KU_ROM_QSTR(KU_QSTR_write), KU_ROM_PTR(&busio_spi_write_obj)},
    {KU_ROM_QSTR(KU_QSTR_write_readinto), KU_ROM_PTR(&busio_spi_write_readinto_obj)},
    {KU_ROM_QSTR(KU_QSTR_frequency), KU_ROM_PTR(&busio_spi_frequency_obj)},
};
static KU_DEFINE_CONST_DICT(busio_spi_locals_dict, busio_spi_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(busio_spi_type, KU_QSTR_SPI, KU_TYPEF_SPECIAL_ACCESSORS, make_new,
                         busio_spi_make_new, locals_dict, &busio_spi_locals_dict);

busio_spi_obj_t *validate_obj_is_spi_bus(ku_obj_t obj, qstr arg_name) {
    return ku_obj_to_ptr<busio_spi_obj_t>(ku_arg_validate_type(obj, &busio_spi_type, arg_name));
}
