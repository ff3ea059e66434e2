// busio.I2C: argument handling for the board's I2C bus. Every method but
// deinit checks that the object is usable; transfers, probe and scan also
// need the caller to hold the bus lock.
#include "shared-bindings/busio/I2C.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/util/buffer.h"
#include "shared-bindings/util/util.h"

// The first and last addresses scan() tries; the rest are reserved.
constexpr uint8_t I2C_SCAN_FIRST = 0x08;
constexpr uint8_t I2C_SCAN_LAST = 0x77;

static ku_obj_t busio_i2c_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw,
                                   const ku_obj_t *args) {
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_scl, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_sda, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_frequency, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 100000}},
        {KU_QSTR_timeout, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 255}},
    };
    ku_arg_val_t vals[4];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed_args, vals);
    const mcu_pin_obj_t *scl = validate_obj_is_free_pin(vals[ARG_scl].u_obj, KU_QSTR_scl);
    const mcu_pin_obj_t *sda = validate_obj_is_free_pin(vals[ARG_sda].u_obj, KU_QSTR_sda);
    auto *self = ku_obj_malloc_with_finaliser<busio_i2c_obj_t>(&busio_i2c_type);
    common_hal_busio_i2c_construct(self, scl, sda, static_cast<uint32_t>(vals[ARG_frequency].u_int),
                                   static_cast<uint32_t>(vals[ARG_timeout].u_int));
}

static busio_i2c_obj_t *usable(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<busio_i2c_obj_t>(self_in);
    if (common_hal_busio_i2c_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static busio_i2c_obj_t *locked(ku_obj_t self_in) {
    busio_i2c_obj_t *self = usable(self_in);
    if (!common_hal_busio_i2c_has_lock(self)) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

static void check_transfer(int result) {
    if (result != 0) {
        ku_raise_OSError(-result);
    }
}

static ku_obj_t busio_i2c_deinit(ku_obj_t self_in) {
    common_hal_busio_i2c_deinit(ku_obj_to_ptr<busio_i2c_obj_t>(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_deinit);

static ku_obj_t busio_i2c___enter__(ku_obj_t self_in) {
    usable(self_in);
    return self_in;
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_i2c___enter___obj, busio_i2c___enter__);

static ku_obj_t busio_i2c___exit__(size_t, const ku_obj_t *args) {
    common_hal_busio_i2c_deinit(ku_obj_to_ptr<busio_i2c_obj_t>(args[0]));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_i2c___exit___obj, 4, 4, busio_i2c___exit__);

static ku_obj_t busio_i2c_probe(ku_obj_t self_in, ku_obj_t address_in) {
    busio_i2c_obj_t *self = locked(self_in);
    auto address = static_cast<uint8_t>(ku_obj_get_int(address_in));
    return ku_obj_new_bool(common_hal_busio_i2c_probe(self, address));
}
static KU_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_probe);

static ku_obj_t busio_i2c_scan(ku_obj_t self_in) {
    busio_i2c_obj_t *self = locked(self_in);
    ku_obj_t list = ku_obj_new_list(0, nullptr);
    for (unsigned address = I2C_SCAN_FIRST; address <= I2C_SCAN_LAST; address++) {
        if (common_hal_busio_i2c_probe(self, static_cast<uint8_t>(address))) {
            ku_obj_list_append(list, ku_obj_new_small_int(address));
        }
    }
    return list;
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_scan);

static ku_obj_t busio_i2c_try_lock(ku_obj_t self_in) {
    return ku_obj_new_bool(common_hal_busio_i2c_try_lock(usable(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_try_lock);

static ku_obj_t busio_i2c_unlock(ku_obj_t self_in) {
    common_hal_busio_i2c_unlock(usable(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_unlock);

// readfrom_into and writeto: (address, buffer, *, start=0, end=...).
enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
static const ku_arg_t address_buffer_args[] = {
    {KU_QSTR_address, KU_ARG_REQUIRED | KU_ARG_INT, {.u_int = 0}},
    {KU_QSTR_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
    {KU_QSTR_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
    {KU_QSTR_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
};

static ku_obj_t busio_i2c_readfrom_into(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    busio_i2c_obj_t *self = locked(pos_args[0]);
    ku_arg_val_t vals[4];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, address_buffer_args, vals);
    cv_buffer_slice_t in = cv_buffer_slice(vals[ARG_buffer].u_obj, KU_BUF_WRITE,
                                           static_cast<int32_t>(vals[ARG_start].u_int),
                                           static_cast<int32_t>(vals[ARG_end].u_int));
    ku_arg_validate_length_min(in.len, 1, KU_QSTR_buffer);
    check_transfer(common_hal_busio_i2c_read(self, static_cast<uint16_t>(vals[ARG_address].u_int),
                                             in.data, in.len));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

static ku_obj_t busio_i2c_writeto(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    busio_i2c_obj_t *self = locked(pos_args[0]);
    ku_arg_val_t vals[4];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, address_buffer_args, vals);
    // An empty slice is allowed: it sends the address alone.
    cv_buffer_slice_t out = cv_buffer_slice(vals[ARG_buffer].u_obj, KU_BUF_READ,
                                            static_cast<int32_t>(vals[ARG_start].u_int),
                                            static_cast<int32_t>(vals[ARG_end].u_int));
    check_transfer(common_hal_busio_i2c_write(self, static_cast<uint16_t>(vals[ARG_address].u_int),
                                              out.data, out.len));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

static ku_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const ku_obj_t *pos_args,
                                                ku_map_t *kw_args) {
    enum { ARG_out_buffer = 1, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_address, KU_ARG_REQUIRED | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_out_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_in_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_out_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_out_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
        {KU_QSTR_in_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_in_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
    };
    busio_i2c_obj_t *self = locked(pos_args[0]);
    ku_arg_val_t vals[7];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 7, allowed_args, vals);
    cv_buffer_slice_t out = cv_buffer_slice(vals[ARG_out_buffer].u_obj, KU_BUF_READ,
                                            static_cast<int32_t>(vals[ARG_out_start].u_int),
                                            static_cast<int32_t>(vals[ARG_out_end].u_int));
    cv_buffer_slice_t in = cv_buffer_slice(vals[ARG_in_buffer].u_obj, KU_BUF_WRITE,
                                           static_cast<int32_t>(vals[ARG_in_start].u_int),
                                           static_cast<int32_t>(vals[ARG_in_end].u_int));
    ku_arg_validate_length_min(in.len, 1, KU_QSTR_in_buffer);
    check_transfer(common_hal_busio_i2c_write_read(self, static_cast<uint16_t>(vals[ARG_address].u_int),
                                                   out.data, out.len, in.data, in.len));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

static const ku_rom_map_elem_t busio_i2c_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_deinit), KU_ROM_PTR(&busio_i2c_deinit_obj)},
    {KU_ROM_QSTR(KU_QSTR___del__), KU_ROM_PTR(&busio_i2c_deinit_obj)},
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&busio_i2c___enter___obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&busio_i2c___exit___obj)},
    {KU_ROM_QSTR(KU_QSTR_probe), KU_ROM_PTR(&busio_i2c_probe_obj)},
    {KU_ROM_QSTR(KU_QSTR_scan), KU_ROM_PTR(&busio_i2c_scan_obj)},
    {KU_ROM_QSTR(KU_QSTR_try_lock), KU_ROM_PTR(&busio_i2c_try_lock_obj)},
    {KU_ROM_QSTR(KU_QSTR_unlock), KU_ROM_PTR(&busio_i2c_unlock_obj)},
    {KU_ROM_QSTR(KU_QSTR_readfrom_into), KU_ROM_PTR(&busio_i2c_readfrom_into_obj)},
    {KU_ROM_QSTR(KU_QSTR_writeto), KU_ROM_PTR(&busio_i2c_writeto_obj)},
    {KU_ROM_QSTR(KU_QSTR_writeto_then_readfrom), KU_ROM_PTR(&busio_i2c_writeto_then_readfrom_obj)},
};
static KU_DEFINE_CONST_DICT(busio_i2c_locals_dict, busio_i2c_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, KU_QSTR_I2C, 0, make_new, busio_i2c_make_new, locals_dict,
                         &busio_i2c_locals_dict);
