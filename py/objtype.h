// Type objects as values, classes defined in Python and their instances,
// super(), and the descriptor objects property, staticmethod and
// classmethod.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

// KU_OBJ_VOID is no object of any type.
inline bool ku_obj_is_type(ku_const_obj_t o, const ku_obj_type_t *t) {
    return o != KU_OBJ_VOID && ku_obj_is_obj(o) && static_cast<const ku_obj_base_t *>(o)->type == t;
}

// An instance of a user class: its attributes, and the native sub-object
// when the class derives from a native type other than object (subobj has
// one entry then, none otherwise). Until the native part is constructed,
// subobj[0] is the placeholder native_base_init_wrapper_obj.
struct ku_obj_instance_t {
    ku_obj_base_t base;
    ku_map_t members;
    ku_obj_t subobj[];
};
static_assert(offsetof(ku_obj_instance_t, subobj) == 16);

// super().__init__ on a class with a native base; also the placeholder of
// an unconstructed native part.
extern const ku_obj_fun_builtin_var_t native_base_init_wrapper_obj;

// Whether a user-class instance's class provides __call__.
bool ku_obj_instance_is_callable(ku_obj_t self_in);
// A new instance of user class [cls]: no attributes, and the placeholder as
// native part when the class has a native base.
ku_obj_t ku_obj_new_instance(const ku_obj_type_t *cls);
// The getiter of user classes (the runtime passes it no heap buffer).
ku_obj_t ku_obj_instance_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf);
// True when [object_type] is [type] or derives from it (depth first
// through single bases and tuples of bases).
bool ku_obj_is_subclass_fast(const ku_obj_type_t *object_type, const ku_obj_type_t *type);
// [obj] itself if its type is exactly [native_type], its native part if its
// class derives from [native_type], else KU_OBJ_VOID.
ku_obj_t ku_obj_cast_to_native_base(ku_obj_t obj, const ku_obj_type_t *native_type);
// Raises NotImplementedError while [native_object] is still the placeholder.
void ku_obj_assert_native_inited(ku_obj_t native_object);

// type(name, bases, dict): a new class. [bases] is a tuple, [locals_dict] a
// dict that becomes the class dict.
ku_obj_t ku_obj_new_type(qstr name, ku_obj_t bases, ku_obj_t locals_dict);

// isinstance and issubclass, with their argument checks (TypeError for a
// first argument of issubclass that is not a class, or a second argument
// that is neither a class nor a tuple of classes).
bool ku_obj_isinstance(ku_obj_t object, ku_obj_t classinfo);
bool ku_obj_issubclass(ku_obj_t object, ku_obj_t classinfo);

// ---------------------------------------------------------------------------
// super.

struct ku_obj_super_t {
    ku_obj_base_t base;
    const ku_obj_type_t *type;
    ku_obj_t obj;
};
extern const ku_obj_type_t ku_type_super;
// KU_BC_LOAD_SUPER_METHOD: dest holds (super, class, self) and receives the
// method and self in dest[0], dest[1].
void ku_load_super_method(qstr attr, ku_obj_t *dest);

// ---------------------------------------------------------------------------
// Descriptors (py/objstaticmethod.cpp, py/objproperty.cpp).

// staticmethod and classmethod share one layout.
struct ku_obj_static_class_method_t {
    ku_obj_base_t base;
    ku_obj_t fun;
};
extern const ku_obj_type_t ku_type_staticmethod;
extern const ku_obj_type_t ku_type_classmethod;
ku_obj_t ku_obj_new_staticmethod(ku_obj_t fun);
// Static and class methods in read-only tables (object.__new__ is one).
template <typename T> constexpr ku_obj_t ku_obj_from_const_ptr(const T *p) {
    return const_cast<T *>(p);
}
#define KU_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_obj)                                        \
    const ku_obj_static_class_method_t obj_name = {{&ku_type_staticmethod},                        \
                                                   ku_obj_from_const_ptr(fun_obj)}
#define KU_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_obj)                                         \
    const ku_obj_static_class_method_t obj_name = {{&ku_type_classmethod},                         \
                                                   ku_obj_from_const_ptr(fun_obj)}

// The getter, setter and deleter, each None when absent.
struct ku_obj_property_t {
    ku_obj_base_t base;
    ku_obj_t proxy[3];
};
extern const ku_obj_type_t ku_type_property;
inline const ku_obj_t *ku_obj_property_get(ku_obj_t self_in) {
    return ku_obj_to_ptr<ku_obj_property_t>(self_in)->proxy;
}
// Reads a property through its getter (AttributeError when it has none).
ku_obj_t ku_obj_property_call_getter(ku_obj_t property, ku_obj_t obj);
