// supervisor.StatusBar: two boolean switches, console and display.
#include "shared-bindings/supervisor/StatusBar.h"

#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/supervisor/StatusBar.h"

// Exposes the status bar's two switches to Python as read/write properties. A getter turns the
// stored bool into a Python bool, and a setter reduces its argument to a truth value and hands it
// to shared-module/supervisor, which holds the state. Each pair of functions is wrapped in
// function objects, joined in a property object and entered in the type's locals dictionary, where
// attribute lookup finds it.
static supervisor_status_bar_obj_t *status_bar_self(ku_obj_t self_in) {
    return ku_obj_to_ptr<supervisor_status_bar_obj_t>(self_in);
}

static ku_obj_t supervisor_status_bar_get_console(ku_obj_t self_in) {
    return ku_obj_new_bool(shared_module_supervisor_status_bar_get_console(status_bar_self(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_status_bar_get_console_obj, supervisor_status_bar_get_console);

// The argument is tested for truth, not for type, so 0 and None switch the console off just as
// False does.
static ku_obj_t supervisor_status_bar_set_console(ku_obj_t self_in, ku_obj_t enabled) {
    shared_module_supervisor_status_bar_set_console(status_bar_self(self_in), ku_obj_is_true(enabled));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(supervisor_status_bar_set_console_obj, supervisor_status_bar_set_console);

// The slots are read by position as getter, setter and deleter; None in the last one means the
// attribute cannot be deleted.
static const ku_obj_property_t supervisor_status_bar_console_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_status_bar_get_console_obj),
     ku_obj_from_const_ptr(&supervisor_status_bar_set_console_obj), ku_const_none}};

static ku_obj_t supervisor_status_bar_get_display(ku_obj_t self_in) {
    return ku_obj_new_bool(shared_module_supervisor_status_bar_get_display(status_bar_self(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_status_bar_get_display_obj, supervisor_status_bar_get_display);

static ku_obj_t supervisor_status_bar_set_display(ku_obj_t self_in, ku_obj_t enabled) {
    shared_module_supervisor_status_bar_set_display(status_bar_self(self_in), ku_obj_is_true(enabled));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(supervisor_status_bar_set_display_obj, supervisor_status_bar_set_display);

static const ku_obj_property_t supervisor_status_bar_display_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_status_bar_get_display_obj),
     ku_obj_from_const_ptr(&supervisor_status_bar_set_display_obj), ku_const_none}};

static const ku_rom_map_elem_t supervisor_status_bar_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_console), KU_ROM_PTR(&supervisor_status_bar_console_obj)},
    {KU_ROM_QSTR(KU_QSTR_display), KU_ROM_PTR(&supervisor_status_bar_display_obj)},
};
static KU_DEFINE_CONST_DICT(supervisor_status_bar_locals_dict, supervisor_status_bar_locals_dict_table);

// There is no make_new slot, so a program cannot construct a StatusBar; it uses the ready-made
// object that the supervisor module publishes.
KU_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, KU_QSTR_StatusBar, KU_TYPEF_SPECIAL_ACCESSORS, locals_dict,
                         &supervisor_status_bar_locals_dict);
