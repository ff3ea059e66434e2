// The time module's Python interface: argument checks and conversions to
// and from struct_time; the clock and the delay are in shared-module/time.
#include "shared-bindings/time/__init__.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"

// The fields of a struct_time, and how many a tuple must have for mktime.
constexpr size_t STRUCT_TIME_FIELDS = 9;

static ku_obj_t time_monotonic() {
    auto ms = static_cast<ku_float_t>(common_hal_time_monotonic_ms());
    return ku_obj_new_float(ms / 1000.0f);
}
static KU_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

// An unsigned 64-bit count as an int (small when it fits).
static ku_obj_t new_int_from_u64(uint64_t value) {
    if (value <= UINT32_MAX) {
        return ku_obj_new_int_from_uint(static_cast<ku_uint_t>(value));
    }
    return ku_obj_new_int_from_ull(value);
}

static ku_obj_t time_monotonic_ns() {
    return new_int_from_u64(common_hal_time_monotonic_ns());
}
static KU_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static ku_obj_t time_sleep(ku_obj_t seconds_in) {
    ku_float_t ms = 1000.0f * ku_obj_get_float(seconds_in) + 0.5f;
    // Truncation takes (-1, 0) to 0 ms; anything below, or NaN, is negative.
    if (!(ms > -1.0f)) {
        ku_arg_validate_int_min(-1, 0, KU_QSTR_seconds);
    }
    // Beyond 2^64 ms (inf included) the wait only ends by Ctrl-C anyway.
    constexpr ku_float_t u64_limit = 18446744073709551616.0f;
    uint64_t delay = ms >= u64_limit ? UINT64_MAX : static_cast<uint64_t>(ms < 0 ? 0 : ms);
    common_hal_time_delay_ms(delay);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

// ---------------------------------------------------------------------------
// struct_time: a named tuple whose constructor takes one sequence of nine.

static ku_obj_t struct_time_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 1, false);
    ku_obj_t seq = args[0];
    const ku_obj_type_t *seq_type = ku_obj_get_type(seq);
    if (seq_type != &ku_type_tuple && seq_type != &ku_type_list) {
        // Any other iterable is read into a tuple first.
        seq = ku_call_function_1(KU_OBJ_FROM_PTR(&ku_type_tuple), seq);
    }
    size_t len;
    ku_obj_t *items;
    ku_obj_get_array(seq, &len, &items);
    ku_arg_validate_length(len, STRUCT_TIME_FIELDS, KU_QSTR_value);
    return ku_obj_new_namedtuple(type, items);
}

static KU_DEFINE_CONST_NAMEDTUPLE_TYPE(struct_time_type, KU_QSTR_struct_time, struct_time_make_new, KU_QSTR_tm_year,
                                       KU_QSTR_tm_mon, KU_QSTR_tm_mday, KU_QSTR_tm_hour, KU_QSTR_tm_min,
                                       KU_QSTR_tm_sec, KU_QSTR_tm_wday, KU_QSTR_tm_yday, KU_QSTR_tm_isdst);
static_assert(sizeof(struct_time_type.fields) / sizeof(qstr) == STRUCT_TIME_FIELDS);

static const ku_obj_type_t *struct_time_as_type() {
    return reinterpret_cast<const ku_obj_type_t *>(&struct_time_type);
}

static ku_obj_t struct_time_from_tm(const timeutils_struct_time_t &tm) {
    const ku_obj_t items[STRUCT_TIME_FIELDS] = {
        ku_obj_new_small_int(tm.tm_year), ku_obj_new_small_int(tm.tm_mon),  ku_obj_new_small_int(tm.tm_mday),
        ku_obj_new_small_int(tm.tm_hour), ku_obj_new_small_int(tm.tm_min),  ku_obj_new_small_int(tm.tm_sec),
        ku_obj_new_small_int(tm.tm_wday), ku_obj_new_small_int(tm.tm_yday),
        ku_obj_new_small_int(-1), // no time zone, so whether it is summer time is unknown
    };
    return ku_obj_new_namedtuple(struct_time_as_type(), items);
}

// ---------------------------------------------------------------------------
// Calendar conversion.

[[noreturn]] static void raise_no_rtc() {
    ku_raise_RuntimeError(KU_ERROR_TEXT("RTC is not supported on this board"));
}

static ku_obj_t time_time() {
    raise_no_rtc();
}
static KU_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// [obj], an int, as a count of seconds; false when it is negative or needs
// more than 64 bits.
static bool get_seconds(ku_obj_t obj, uint64_t *seconds) {
    if (ku_obj_is_obj(obj) && ku_obj_get_type(obj) == &ku_type_int) {
        if (ku_obj_int_sign(obj) < 0 || ku_obj_int_bit_length(obj) > 64) {
            return false;
        }
        uint8_t bytes[sizeof(uint64_t)];
        ku_obj_int_to_bytes_impl(obj, false, sizeof(bytes), bytes);
        uint64_t value = 0;
        for (size_t i = sizeof(bytes); i-- > 0;) {
            value = value << 8 | bytes[i];
        }
        *seconds = value;
        return true;
    }
    ku_int_t value = ku_obj_get_int(obj);
    *seconds = static_cast<uint64_t>(value);
    return value >= 0;
}

static ku_obj_t time_localtime(size_t n_args, const ku_obj_t *args) {
    if (n_args == 0 || args[0] == ku_const_none) {
        raise_no_rtc();
    }
    ku_obj_t secs_in = args[0];
    if (ku_obj_is_float(secs_in)) {
        secs_in = ku_obj_new_int_from_float(ku_obj_float_get(secs_in));
    }
    uint64_t seconds;
    // Before 2000 the board has no dates; after the year 65535, no room.
    if (!get_seconds(secs_in, &seconds) || seconds < TIMEUTILS_SECONDS_1970_TO_2000 ||
        seconds > timeutils_seconds_max()) {
        ku_raise_OverflowError_varg(KU_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(seconds, &tm);
    return struct_time_from_tm(tm);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static ku_obj_t time_mktime(ku_obj_t t) {
    if (ku_obj_get_type(t) != struct_time_as_type()) {
        ku_arg_validate_type(t, &ku_type_tuple, KU_QSTR_value);
    }
    size_t len;
    ku_obj_t *items;
    ku_obj_tuple_get(t, &len, &items);
    if (len != STRUCT_TIME_FIELDS) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(STRUCT_TIME_FIELDS), static_cast<int>(len));
    }
    ku_int_t year = ku_obj_get_int(items[0]);
    ku_int_t fields[5];
    for (size_t i = 0; i < 5; i++) {
        fields[i] = ku_obj_get_int(items[i + 1]);
    }
    uint64_t seconds;
    // A normalised date past the year 65535 has no seconds count here either.
    if (year < 2000 ||
        !timeutils_mktime_1970(year, fields[0], fields[1], fields[2], fields[3], fields[4], &seconds)) {
        ku_raise_OverflowError_varg(KU_ERROR_TEXT("%q out of range"), KU_QSTR_tm_year);
    }
    return new_int_from_u64(seconds);
}
static KU_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static const ku_rom_map_elem_t time_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_time)},
    {KU_ROM_QSTR(KU_QSTR_monotonic), KU_ROM_PTR(&time_monotonic_obj)},
    {KU_ROM_QSTR(KU_QSTR_sleep), KU_ROM_PTR(&time_sleep_obj)},
    {KU_ROM_QSTR(KU_QSTR_struct_time), KU_ROM_PTR(&struct_time_type)},
    {KU_ROM_QSTR(KU_QSTR_localtime), KU_ROM_PTR(&time_localtime_obj)},
    {KU_ROM_QSTR(KU_QSTR_mktime), KU_ROM_PTR(&time_mktime_obj)},
    {KU_ROM_QSTR(KU_QSTR_time), KU_ROM_PTR(&time_time_obj)},
    {KU_ROM_QSTR(KU_QSTR_monotonic_ns), KU_ROM_PTR(&time_monotonic_ns_obj)},
};
static KU_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

const ku_obj_module_t time_module = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&time_module_globals)};
