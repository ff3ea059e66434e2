// displayio.Group: argument handling, sequence-style membership and the
// position, scale and hidden properties.
#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util/property.h"
#include "shared-module/displayio/Group.h"

// Lets Python treat a group of display layers much like a list, and set its position, scale and
// visibility. Each method first finds the native group through native(), then checks or normalises
// its arguments, and only then calls the common_hal function that changes the group. Membership
// changes use a few shared primitives: append and insert share one, and pop, remove and del share
// another. Sorting is the exception, since it works on the member list directly and must report
// the new order afterwards.
static ku_obj_t displayio_group_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const ku_obj_t *args) {
    enum { ARG_scale, ARG_x, ARG_y };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_scale, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 1}},
        {KU_QSTR_x, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 0}},
        {KU_QSTR_y, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 0}},
    };
    ku_arg_val_t vals[3];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed_args, vals);
    ku_int_t scale = ku_arg_validate_int_range(vals[ARG_scale].u_int, 1, 32767, KU_QSTR_scale);
    ku_int_t x = ku_arg_validate_int_range(vals[ARG_x].u_int, -32768, 32767, KU_QSTR_x);
    ku_int_t y = ku_arg_validate_int_range(vals[ARG_y].u_int, -32768, 32767, KU_QSTR_y);
    auto *self = ku_obj_malloc<displayio_group_t>(type);
    common_hal_displayio_group_construct(self, static_cast<uint32_t>(scale), static_cast<int16_t>(x),
                                         static_cast<int16_t>(y));
    return KU_OBJ_FROM_PTR(self);
}

static displayio_group_t *native(ku_obj_t self_in) {
    // A property read on a subclass instance before super().__init__()
    // arrives with the placeholder as self.
    ku_obj_assert_native_inited(self_in);
    // For an instance of a Python subclass this yields the native group stored inside it;
    // KU_OBJ_VOID means the object has no group in it at all.
    ku_obj_t native = ku_obj_cast_to_native_base(self_in, &displayio_group_type);
    if (native == KU_OBJ_VOID) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("Must be a %q subclass."), KU_QSTR_Group);
    }
    // The second check is on the unwrapped object: a subclass instance can be a proper object
    // itself while its native part is still the placeholder, because super().__init__() has not
    // run. Without it the placeholder would be used as a group pointer.
    ku_obj_assert_native_inited(native);
    return ku_obj_to_ptr<displayio_group_t>(native);
}

static ku_obj_t displayio_group_get_hidden(ku_obj_t self_in) {
    return ku_obj_new_bool(common_hal_displayio_group_get_hidden(native(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_group_get_hidden_obj, displayio_group_get_hidden);
static ku_obj_t displayio_group_set_hidden(ku_obj_t self_in, ku_obj_t value) {
    // Takes any object by its truth value, so 1 hides the group and 0 shows it.
    common_hal_displayio_group_set_hidden(native(self_in), ku_obj_is_true(value));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_hidden_obj, displayio_group_set_hidden);
static CV_PROPERTY_GETSET(displayio_group_hidden_obj, displayio_group_get_hidden_obj, displayio_group_set_hidden_obj);

static ku_obj_t displayio_group_get_scale(ku_obj_t self_in) {
    return ku_obj_new_small_int(common_hal_displayio_group_get_scale(native(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_group_get_scale_obj, displayio_group_get_scale);
static ku_obj_t displayio_group_set_scale(ku_obj_t self_in, ku_obj_t value) {
    displayio_group_t *self = native(self_in);
    // Same limits as in the constructor: zero and negative scales are refused, so the cast to
    // unsigned cannot change the value.
    ku_int_t scale = ku_arg_validate_int_range(ku_obj_get_int(value), 1, 32767, KU_QSTR_scale);
    common_hal_displayio_group_set_scale(self, static_cast<uint32_t>(scale));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_scale_obj, displayio_group_set_scale);
static CV_PROPERTY_GETSET(displayio_group_scale_obj, displayio_group_get_scale_obj, displayio_group_set_scale_obj);

static ku_obj_t displayio_group_get_x(ku_obj_t self_in) {
    return ku_obj_new_small_int(common_hal_displayio_group_get_x(native(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_group_get_x_obj, displayio_group_get_x);
static ku_obj_t displayio_group_set_x(ku_obj_t self_in, ku_obj_t value) {
    displayio_group_t *self = native(self_in);
    // The range is that of a 16-bit signed integer, which makes the cast below lossless; 40000
    // raises instead of wrapping to -25536.
    ku_int_t x = ku_arg_validate_int_range(ku_obj_get_int(value), -32768, 32767, KU_QSTR_x);
    common_hal_displayio_group_set_x(self, static_cast<int16_t>(x));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_x_obj, displayio_group_set_x);
static CV_PROPERTY_GETSET(displayio_group_x_obj, displayio_group_get_x_obj, displayio_group_set_x_obj);

static ku_obj_t displayio_group_get_y(ku_obj_t self_in) {
    return ku_obj_new_small_int(common_hal_displayio_group_get_y(native(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_group_get_y_obj, displayio_group_get_y);
static ku_obj_t displayio_group_set_y(ku_obj_t self_in, ku_obj_t value) {
    displayio_group_t *self = native(self_in);
    // Kept to the same 16-bit limits as x and as the constructor's y.
    ku_int_t y = ku_arg_validate_int_range(ku_obj_get_int(value), -32768, 32767, KU_QSTR_y);
    common_hal_displayio_group_set_y(self, static_cast<int16_t>(y));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_y_obj, displayio_group_set_y);
static CV_PROPERTY_GETSET(displayio_group_y_obj, displayio_group_get_y_obj, displayio_group_set_y_obj);

static ku_obj_t displayio_group_append(ku_obj_t self_in, ku_obj_t layer) {
    displayio_group_t *self = native(self_in);
    // Inserting at the current length puts the layer after the last member, so append needs no
    // primitive of its own.
    common_hal_displayio_group_insert(self, common_hal_displayio_group_get_len(self), layer);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_group_append_obj, displayio_group_append);

// Like list.insert: an index is clamped to 0..len after normalising.
static ku_obj_t displayio_group_insert(ku_obj_t self_in, ku_obj_t index_in, ku_obj_t layer) {
    displayio_group_t *self = native(self_in);
    ku_int_t len = static_cast<ku_int_t>(common_hal_displayio_group_get_len(self));
    ku_int_t index = ku_obj_get_int(index_in);
    // With 3 members, -1 becomes 2 and the layer goes in before the last one, -5 becomes -2 and
    // then 0, and 9 is cut to 3, which appends.
    if (index < 0) {
        index += len;
        if (index < 0) {
            index = 0;
        }
    }
    if (index > len) {
        index = len;
    }
    common_hal_displayio_group_insert(self, static_cast<size_t>(index), layer);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_3(displayio_group_insert_obj, displayio_group_insert);

static ku_obj_t displayio_group_index(ku_obj_t self_in, ku_obj_t layer) {
    ku_int_t index = common_hal_displayio_group_index(native(self_in), layer);
    // A negative result is the search's sign for not found and must not reach Python, where -1
    // would name the last member.
    if (index < 0) {
        ku_raise_ValueError(KU_ERROR_TEXT("object not in sequence"));
    }
    return ku_obj_new_small_int(index);
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_group_index_obj, displayio_group_index);

static ku_obj_t displayio_group_pop(size_t n_args, const ku_obj_t *args) {
    displayio_group_t *self = native(args[0]);
    // Without an argument the index is -1, the last member, as with list.pop.
    ku_obj_t index = n_args > 1 ? args[1] : ku_obj_new_small_int(-1);
    // Resolves a negative index against the current length and raises for one outside the group,
    // so the pop below gets a valid position.
    size_t i = ku_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index, false);
    return common_hal_displayio_group_pop(self, i);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(displayio_group_pop_obj, 1, 2, displayio_group_pop);

static ku_obj_t displayio_group_remove(ku_obj_t self_in, ku_obj_t layer) {
    displayio_group_t *self = native(self_in);
    // Searches first and then removes by position, so a layer that is not a member raises and
    // leaves the group unchanged. The popped layer is dropped, unlike in pop().
    ku_int_t index = common_hal_displayio_group_index(self, layer);
    if (index < 0) {
        ku_raise_ValueError(KU_ERROR_TEXT("object not in sequence"));
    }
    common_hal_displayio_group_pop(self, static_cast<size_t>(index));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_group_remove_obj, displayio_group_remove);

// Reorders the members as list.sort would. The stacking order changes, so
// what the members drew is drawn again.
static ku_obj_t displayio_group_sort(size_t n_args, const ku_obj_t *args, ku_map_t *kwargs) {
    displayio_group_t *self = native(args[0]);
    // The list's own sort expects the list as its first argument, so the member list stands in for
    // the group; key and reverse travel on in kwargs.
    ku_obj_t list_args[1] = {KU_OBJ_FROM_PTR(self->members)};
    (void)n_args;
    ku_obj_list_sort(1, list_args, kwargs);
    // Has to follow the sort, because the sort moves entries in the list without going through the
    // group's own insert and pop functions.
    displayio_group_members_reordered(self);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(displayio_group_sort_obj, 1, displayio_group_sort);

// Serves len() and truth tests, so an empty group counts as false. KU_OBJ_VOID tells the runtime
// that the operator is not supported.
static ku_obj_t displayio_group_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    displayio_group_t *self = native(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(len != 0);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(static_cast<ku_int_t>(len));
        default:
            return KU_OBJ_VOID;
    }
}

// One function handles reading, deleting and storing: value is KU_OBJ_MARKER for a read,
// KU_OBJ_VOID for a deletion, and otherwise the new layer.
static ku_obj_t displayio_group_subscr(ku_obj_t self_in, ku_obj_t index_in, ku_obj_t value) {
    displayio_group_t *self = native(self_in);
    if (ku_obj_is_type(index_in, &ku_type_slice)) {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("Slices not supported"));
    }
    // Resolved once for all three uses, so they share the same bounds. Storing at an index equal
    // to the length raises and does not append.
    size_t index = ku_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index_in, false);
    if (value == KU_OBJ_MARKER) {
        return common_hal_displayio_group_get(self, index);
    }
    if (value == KU_OBJ_VOID) {
        common_hal_displayio_group_pop(self, index);
    } else {
        common_hal_displayio_group_set(self, index, value);
    }
    return ku_const_none;
}

// Names listed here become attributes of the class; hidden, scale, x and y are property objects,
// the rest are functions.
static const ku_rom_map_elem_t displayio_group_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_hidden), KU_ROM_PTR(&displayio_group_hidden_obj)},
    {KU_ROM_QSTR(KU_QSTR_scale), KU_ROM_PTR(&displayio_group_scale_obj)},
    {KU_ROM_QSTR(KU_QSTR_x), KU_ROM_PTR(&displayio_group_x_obj)},
    {KU_ROM_QSTR(KU_QSTR_y), KU_ROM_PTR(&displayio_group_y_obj)},
    {KU_ROM_QSTR(KU_QSTR_append), KU_ROM_PTR(&displayio_group_append_obj)},
    {KU_ROM_QSTR(KU_QSTR_insert), KU_ROM_PTR(&displayio_group_insert_obj)},
    {KU_ROM_QSTR(KU_QSTR_index), KU_ROM_PTR(&displayio_group_index_obj)},
    {KU_ROM_QSTR(KU_QSTR_pop), KU_ROM_PTR(&displayio_group_pop_obj)},
    {KU_ROM_QSTR(KU_QSTR_remove), KU_ROM_PTR(&displayio_group_remove_obj)},
    {KU_ROM_QSTR(KU_QSTR_sort), KU_ROM_PTR(&displayio_group_sort_obj)},
};
static KU_DEFINE_CONST_DICT(displayio_group_locals_dict, displayio_group_locals_dict_table);

// Indexing and len() are wired through the subscr and unary_op slots, which is why they have no
// rows in the table above.
KU_DEFINE_CONST_OBJ_TYPE(displayio_group_type, KU_QSTR_Group, KU_TYPEF_SPECIAL_ACCESSORS, make_new,
                         displayio_group_make_new, unary_op, displayio_group_unary_op, subscr,
                         displayio_group_subscr, locals_dict, &displayio_group_locals_dict);
