// `type`, classes defined in Python, their instances, and super().
//
// A class is a type object on the heap with the same twelve slot bytes as
// every static type; its slots are the instance functions below, which
// translate each slot operation into a lookup of the matching special
// method (__add__, __getitem__, ...) through the class and its bases. The
// lookup walks the bases depth first, left to right (not by a linearised
// order: in a diamond the first branch is searched to its root before the
// second branch is looked at), and stops before `object`.
//
// A class derived from a native type gives each instance one native
// sub-object (subobj[0]); when a special method is found as a slot of that
// native type instead of by name, the lookup answers KU_OBJ_MARKER and the
// operation is done by the native sub-object. Every class records its
// native base (or none) in a hidden word after its slots, so that this
// needs no walk of the bases.
#include "py/objtype.h"

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// The slots of a class, in the order of their index bytes, then the hidden
// native-base word.
enum class class_slot : uint8_t {
    make_new,
    print,
    call,
    unary_op,
    binary_op,
    attr,
    subscr,
    iter,
    buffer,
    locals_dict,
    parent,
    protocol,
    count,
};
constexpr size_t CLASS_SLOTS = static_cast<size_t>(class_slot::count);
static_assert(CLASS_SLOTS == KU_NUM_SLOT_KINDS);
constexpr size_t CLASS_NATIVE_BASE_WORD = CLASS_SLOTS;

static bool is_native_type(const ku_obj_type_t *type) {
    return (type->flags & KU_TYPEF_USER_CLASS) == 0;
}

static ku_obj_t type_obj(const ku_obj_type_t *type) {
    return KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(type));
}

static const ku_obj_type_t *as_type(ku_obj_t o) {
    return ku_obj_to_ptr<ku_obj_type_t>(o);
}

// The native base of a user class (null when it has none but object).
static const ku_obj_type_t *class_native_base(const ku_obj_type_t *cls) {
    return static_cast<const ku_obj_type_t *>(cls->slots[CLASS_NATIVE_BASE_WORD]);
}

static bool is_placeholder(ku_obj_t o) {
    return o ==
           KU_OBJ_FROM_PTR(const_cast<ku_obj_fun_builtin_var_t *>(&native_base_init_wrapper_obj));
}

// The native part of [obj] when it is an instance of a class with a native
// base, else KU_OBJ_VOID.
static ku_obj_t instance_native_part(ku_obj_t obj) {
    if (obj == KU_OBJ_VOID || !ku_obj_is_obj(obj)) {
        return KU_OBJ_VOID;
    }
    const ku_obj_type_t *type = ku_obj_get_type(obj);
    if (is_native_type(type) || class_native_base(type) == nullptr) {
        return KU_OBJ_VOID;
    }
    return ku_obj_to_ptr<ku_obj_instance_t>(obj)->subobj[0];
}

// A copy of [map] as a dict that cannot be modified.
static ku_obj_t read_only_dict_copy(const ku_map_t *map) {
    auto *dict = ku_obj_malloc<ku_obj_dict_t>(&ku_type_dict);
    dict->map = *map;
    if (map->alloc > 0) {
        dict->map.table = m_new<ku_map_elem_t>(map->alloc);
        std::memcpy(dict->map.table, map->table, map->alloc * sizeof(ku_map_elem_t));
    }
    dict->map.is_fixed = 1;
    return KU_OBJ_FROM_PTR(dict);
}

// The zero-entry dict of types without an attribute table.
static const ku_obj_dict_t empty_dict_obj = {{&ku_type_dict}, {1, 1, 1, 0, 0, nullptr}};

// ---------------------------------------------------------------------------
// The subclass walk.

bool ku_obj_is_subclass_fast(const ku_obj_type_t *object_type, const ku_obj_type_t *type) {
    for (;;) {
        if (object_type == type) {
            return true;
        }
        if (!KU_TYPE_HAS_SLOT(object_type, parent)) {
            return false;
        }
        const void *parent = ku_type_get_slot(object_type, ku_slot::parent);
        auto *parent_base = static_cast<const ku_obj_base_t *>(parent);
        if (parent_base->type == &ku_type_tuple) {
            size_t len;
            ku_obj_t *items;
            ku_obj_tuple_get(const_cast<void *>(parent), &len, &items);
            if (len == 0) {
                return false;
            }
            for (size_t i = 0; i + 1 < len; i++) {
                if (ku_obj_is_subclass_fast(as_type(items[i]), type)) {
                    return true;
                }
            }
            object_type = as_type(items[len - 1]);
        } else {
            object_type = static_cast<const ku_obj_type_t *>(parent);
        }
    }
}

// ---------------------------------------------------------------------------
// Class lookup.

struct class_lookup_data {
    ku_obj_t obj; // the instance, the class (is_type) or KU_OBJ_VOID
    qstr attr;
    size_t slot_offset; // offset of the slot byte that stands for attr, or 0
    ku_obj_t *dest;
    bool is_type;      // the lookup is on the class itself
    bool raw_property; // return properties unread, wherever they are found
    const ku_obj_type_t *found_in;
};

static size_t slot_offset_of(ku_slot s) {
    return offsetof(ku_obj_type_t, slot_index_make_new) + static_cast<size_t>(s);
}

static void ku_obj_class_lookup(class_lookup_data *lookup, const ku_obj_type_t *type) {
    ku_obj_t *dest = lookup->dest;
    KU_ASSERT(dest[0] == KU_OBJ_VOID);
    for (;;) {
        const bool native = is_native_type(type);
        // 1. A native type's slot stands for the special method.
        if (lookup->slot_offset != 0 && native) {
            uint8_t index = reinterpret_cast<const uint8_t *>(type)[lookup->slot_offset];
            if (index != 0 || (lookup->slot_offset == slot_offset_of(ku_slot::iter) &&
                               (type->flags & KU_TYPEF_ITER_NEXT) != 0)) {
                dest[0] = KU_OBJ_MARKER;
                lookup->found_in = type;
                return;
            }
        }

        // 2. The type's attribute table.
        if (KU_TYPE_HAS_SLOT(type, locals_dict)) {
            const ku_obj_dict_t *locals = KU_TYPE_GET_SLOT(type, locals_dict);
            ku_map_elem_t *elem = ku_map_lookup(const_cast<ku_map_t *>(&locals->map),
                                                ku_obj_new_qstr(lookup->attr), KU_MAP_LOOKUP);
            if (elem != nullptr) {
                ku_obj_t member = elem->value;
                lookup->found_in = type;
                if (lookup->is_type) {
                    // Bound (class methods) for the class the lookup began at.
                    ku_convert_member_lookup(KU_OBJ_VOID, as_type(lookup->obj), member, dest);
                } else if (ku_obj_is_type(member, &ku_type_property) &&
                           (!native || lookup->raw_property)) {
                    dest[0] = member; // the instance handler reads or writes it
                } else {
                    ku_obj_t self = lookup->obj;
                    if (native && type != &ku_type_object) {
                        // A native type's methods act on the native part.
                        ku_obj_t part = instance_native_part(self);
                        if (part != KU_OBJ_VOID) {
                            // Methods and properties both act on it: not
                            // before super().__init__() has made it.
                            if (ku_obj_is_obj(member) &&
                                ((ku_obj_get_type(member)->flags & KU_TYPEF_SELF_BINDING) != 0 ||
                                 ku_obj_is_type(member, &ku_type_property))) {
                                ku_obj_assert_native_inited(part);
                            }
                            self = part;
                        }
                    }
                    ku_convert_member_lookup(self, type, member, dest);
                }
                return;
            }
        }

        // 3. Attributes that a native type answers through its attr slot.
        if (!lookup->is_type && native && type != &ku_type_object) {
            ku_obj_t part = instance_native_part(lookup->obj);
            if (part != KU_OBJ_VOID && !is_placeholder(part)) {
                ku_load_method_maybe(part, lookup->attr, dest);
                if (dest[0] != KU_OBJ_VOID) {
                    lookup->found_in = type;
                    return;
                }
            }
        }

        // 4. The bases.
        if (!KU_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const void *parent = ku_type_get_slot(type, ku_slot::parent);
        if (static_cast<const ku_obj_base_t *>(parent)->type == &ku_type_tuple) {
            size_t len;
            ku_obj_t *items;
            ku_obj_tuple_get(const_cast<void *>(parent), &len, &items);
            if (len == 0) {
                return;
            }
            for (size_t i = 0; i + 1 < len; i++) {
                const ku_obj_type_t *base = as_type(items[i]);
                if (base == &ku_type_object) {
                    continue; // not a real base
                }
                ku_obj_class_lookup(lookup, base);
                if (dest[0] != KU_OBJ_VOID) {
                    return;
                }
            }
            type = as_type(items[len - 1]);
        } else {
            type = static_cast<const ku_obj_type_t *>(parent);
        }
        if (type == &ku_type_object) {
            return;
        }
    }
}

// A lookup on behalf of the instance [self] in its class.
static void instance_lookup(ku_obj_t self, qstr attr, ku_slot slot, ku_obj_t *dest) {
    dest[0] = KU_OBJ_VOID;
    dest[1] = KU_OBJ_VOID;
    class_lookup_data lookup = {self, attr, slot_offset_of(slot), dest, false, false, nullptr};
    ku_obj_class_lookup(&lookup, ku_obj_get_type(self));
}
// The same for an ordinary attribute (no slot stands for it).
static void instance_lookup_name(ku_obj_t self, qstr attr, ku_obj_t *dest) {
    dest[0] = KU_OBJ_VOID;
    dest[1] = KU_OBJ_VOID;
    class_lookup_data lookup = {self, attr, 0, dest, false, false, nullptr};
    ku_obj_class_lookup(&lookup, ku_obj_get_type(self));
}

// Calls a lookup result (a function and the self it binds, or a plain
// callable) with [n_args] further arguments.
static ku_obj_t call_member(ku_obj_t *member, size_t n_args, const ku_obj_t *args) {
    ku_obj_t call[4] = {member[0], member[1], KU_OBJ_VOID, KU_OBJ_VOID};
    KU_ASSERT(n_args <= 2);
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    return ku_call_method_n_kw(n_args, 0, call);
}

// ---------------------------------------------------------------------------
// Instances.

static ku_obj_t native_base_init_wrapper(size_t n_args, const ku_obj_t *args, ku_map_t *kw_args) {
    ku_obj_t self_in = args[0];
    const ku_obj_type_t *native_base = is_native_type(ku_obj_get_type(self_in))
                                           ? nullptr
                                           : class_native_base(ku_obj_get_type(self_in));
    KU_ASSERT(native_base != nullptr);
    // The keyword pairs follow the positional values in the caller's array.
    ku_obj_to_ptr<ku_obj_instance_t>(self_in)->subobj[0] =
        KU_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, kw_args->used, args + 1);
    return ku_const_none;
}
KU_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);

void ku_obj_assert_native_inited(ku_obj_t native_object) {
    if (is_placeholder(native_object)) {
        ku_raise_NotImplementedError(
            KU_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

ku_obj_t ku_obj_cast_to_native_base(ku_obj_t obj, const ku_obj_type_t *native_type) {
    const ku_obj_type_t *type = ku_obj_get_type(obj);
    if (type == native_type) {
        return obj;
    }
    if (!is_native_type(type) && class_native_base(type) != nullptr &&
        ku_obj_is_subclass_fast(type, native_type)) {
        return ku_obj_to_ptr<ku_obj_instance_t>(obj)->subobj[0];
    }
    return KU_OBJ_VOID;
}

ku_obj_t ku_obj_new_instance(const ku_obj_type_t *cls) {
    KU_ASSERT(!is_native_type(cls));
    size_t n_sub = class_native_base(cls) != nullptr ? 1 : 0;
    auto *o = static_cast<ku_obj_instance_t *>(
        ku_obj_malloc_helper(sizeof(ku_obj_instance_t) + n_sub * sizeof(ku_obj_t), cls));
    ku_map_init(&o->members, 0);
    if (n_sub != 0) {
        o->subobj[0] =
            KU_OBJ_FROM_PTR(const_cast<ku_obj_fun_builtin_var_t *>(&native_base_init_wrapper_obj));
    }
    return KU_OBJ_FROM_PTR(o);
}

// [first] before the n_args positional values and n_kw pairs of [args], in
// a heap array for the duration of the call.
static ku_obj_t call_with_first(ku_obj_t fun, ku_obj_t first, size_t n_args, size_t n_kw,
                                const ku_obj_t *args) {
    size_t n_words = n_args + 2 * n_kw;
    ku_obj_t *args2 = m_new<ku_obj_t>(1 + n_words);
    args2[0] = first;
    if (n_words != 0) { // a call without arguments may pass a null [args]
        std::memcpy(args2 + 1, args, n_words * sizeof(ku_obj_t));
    }
    ku_obj_t res = ku_call_function_n_kw(fun, n_args + 1, n_kw, args2);
    m_del(args2);
    return res;
}

// The constructor of every user class: __new__, __init__, then the native
// part if __init__ did not construct it.
static ku_obj_t instance_make_new(const ku_obj_type_t *self, size_t n_args, size_t n_kw,
                                  const ku_obj_t *args) {
    KU_ASSERT(!is_native_type(self));
    ku_obj_t fn[2] = {KU_OBJ_VOID, KU_OBJ_VOID};
    class_lookup_data lookup = {
        KU_OBJ_VOID, KU_QSTR___new__, slot_offset_of(ku_slot::make_new), fn, false, false, nullptr};
    ku_obj_class_lookup(&lookup, self);

    ku_obj_t o;
    const bool has_new = fn[0] != KU_OBJ_VOID && fn[0] != KU_OBJ_MARKER;
    if (!has_new) {
        // No __new__, or the native one: a blank instance. The native part
        // is made after __init__, which may construct it itself.
        o = ku_obj_new_instance(self);
    } else {
        o = call_with_first(fn[0], type_obj(self), n_args, n_kw, args);
        if (ku_obj_get_type(o) != self) {
            return o; // not an instance of this class: __init__ is not called
        }
    }

    const ku_obj_type_t *native_base = class_native_base(self);
    instance_lookup_name(o, KU_QSTR___init__, fn);
    if (fn[0] == KU_OBJ_VOID && native_base == nullptr && !has_new) {
        // Nothing takes the arguments (object's own initialiser takes none).
        ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(0, 0, false));
    }
    if (fn[0] != KU_OBJ_VOID) {
        ku_obj_t ret = fn[1] != KU_OBJ_VOID ? call_with_first(fn[0], fn[1], n_args, n_kw, args)
                                            : ku_call_function_n_kw(fn[0], n_args, n_kw, args);
        if (ret != ku_const_none) {
            ku_raise_TypeError_varg(KU_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    ku_obj_get_type_str(ret));
        }
    }

    if (native_base != nullptr) {
        auto *inst = ku_obj_to_ptr<ku_obj_instance_t>(o);
        if (is_placeholder(inst->subobj[0])) {
            inst->subobj[0] =
                KU_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
        }
    }
    return o;
}

static void instance_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind) {
    ku_obj_t member[2];
    int base_kind = kind & ~PRINT_EXC_SUBCLASS;
    instance_lookup(self_in, base_kind == PRINT_STR ? KU_QSTR___str__ : KU_QSTR___repr__,
                    ku_slot::print, member);
    if (member[0] == KU_OBJ_VOID && base_kind == PRINT_STR) {
        instance_lookup_name(self_in, KU_QSTR___repr__, member);
    }
    if (member[0] == KU_OBJ_MARKER) {
        ku_obj_t sub = ku_obj_to_ptr<ku_obj_instance_t>(self_in)->subobj[0];
        if (ku_obj_is_native_exception_instance(sub)) {
            // The class's own name stands where the native one would be.
            if (base_kind != PRINT_STR) {
                ku_printf(print, "%q", ku_obj_get_type_qstr(self_in));
            }
            ku_obj_print_helper(print, sub,
                                static_cast<ku_print_kind_t>(kind | PRINT_EXC_SUBCLASS));
        } else {
            ku_obj_print_helper(print, sub, kind);
        }
        return;
    }
    if (member[0] != KU_OBJ_VOID) {
        ku_obj_t r = call_member(member, 0, nullptr);
        ku_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    ku_printf(print, "<%q object at %p>", ku_obj_get_type_qstr(self_in), self_in);
}

static ku_obj_t instance_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    ku_obj_t member[2];
    instance_lookup(self_in, ku_unary_op_method_name[op], ku_slot::unary_op, member);
    if (member[0] == KU_OBJ_MARKER) {
        return ku_unary_op(op, ku_obj_to_ptr<ku_obj_instance_t>(self_in)->subobj[0]);
    }
    if (member[0] != KU_OBJ_VOID) {
        ku_obj_t val = call_member(member, 0, nullptr);
        switch (op) {
            case KU_UNARY_OP_HASH:
                // Hashes are small integers.
                return ku_obj_new_small_int(ku_obj_get_int_truncated(val));
            case KU_UNARY_OP_INT_MAYBE:
                if (!ku_obj_is_small_int(val) && ku_obj_get_type(val) != &ku_type_int) {
                    ku_raise_type(&ku_type_TypeError);
                }
                return val;
            case KU_UNARY_OP_BOOL:
                return ku_obj_new_bool(ku_obj_is_true(val));
            default:
                return val;
        }
    }
    if (op == KU_UNARY_OP_HASH) {
        // Without __hash__: by address, unless equality is defined (then
        // equal instances could hash apart, so there is no hash).
        instance_lookup_name(self_in, KU_QSTR___eq__, member);
        if (member[0] == KU_OBJ_VOID) {
            return ku_obj_from_word((ku_obj_word(self_in) << 1) | 1);
        }
    }
    return KU_OBJ_VOID;
}

static ku_obj_t instance_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in) {
    ku_obj_t member[2];
    instance_lookup(lhs_in, ku_binary_op_method_name[op], ku_slot::binary_op, member);
    if (member[0] == KU_OBJ_MARKER) {
        ku_obj_t sub = ku_obj_to_ptr<ku_obj_instance_t>(lhs_in)->subobj[0];
        ku_obj_t res = ku_binary_op(op, sub, rhs_in);
        // An in-place operation on the native part leaves the instance as
        // the result, not its part.
        return res == sub ? lhs_in : res;
    }
    if (member[0] == KU_OBJ_VOID) {
        return KU_OBJ_VOID;
    }
    ku_obj_t res = call_member(member, 1, &rhs_in);
    if (op == KU_BINARY_OP_CONTAINS) {
        return ku_obj_new_bool(ku_obj_is_true(res));
    }
    if (res == ku_const_notimplemented) {
        return KU_OBJ_VOID; // the runtime tries the other forms
    }
    return res;
}

// A property read through its getter, or a descriptor's __get__.
static ku_obj_t read_accessor(ku_obj_t member, ku_obj_t self_in, bool *done) {
    *done = true;
    if (ku_obj_is_type(member, &ku_type_property)) {
        return ku_obj_property_call_getter(member, self_in);
    }
    ku_obj_t get[4];
    ku_load_method_maybe(member, KU_QSTR___get__, get);
    if (get[0] != KU_OBJ_VOID) {
        get[2] = self_in;
        get[3] = type_obj(ku_obj_get_type(self_in));
        return ku_call_method_n_kw(2, 0, get);
    }
    *done = false;
    return member;
}

static void instance_load_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    auto *self = ku_obj_to_ptr<ku_obj_instance_t>(self_in);
    ku_map_elem_t *elem = ku_map_lookup(&self->members, ku_obj_new_qstr(attr), KU_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == KU_QSTR___dict__) {
        dest[0] = read_only_dict_copy(&self->members);
        return;
    }
    const ku_obj_type_t *type = self->base.type;
    instance_lookup_name(self_in, attr, dest);
    if (dest[0] != KU_OBJ_VOID) {
        if ((type->flags & KU_TYPEF_SPECIAL_ACCESSORS) != 0 && dest[1] == KU_OBJ_VOID) {
            bool done;
            ku_obj_t value = read_accessor(dest[0], self_in, &done);
            if (done) {
                dest[0] = value;
            }
        }
        return;
    }
    // Not found: __getattr__, unless the name is one that descriptor and
    // __getattr__ lookups themselves ask for.
    if (attr != KU_QSTR___getattr__ && attr != KU_QSTR___get__ && attr != KU_QSTR___set__ &&
        attr != KU_QSTR___delete__ && attr != KU_QSTR___set_name__) {
        ku_obj_t getattr[3];
        ku_load_method_maybe(self_in, KU_QSTR___getattr__, getattr);
        if (getattr[0] != KU_OBJ_VOID) {
            getattr[2] = ku_obj_new_qstr(attr);
            dest[0] = ku_call_method_n_kw(1, 0, getattr);
        }
    }
}

// Store (value given) or delete (value KU_OBJ_VOID); true when done.
static bool instance_store_attr(ku_obj_t self_in, qstr attr, ku_obj_t value) {
    auto *self = ku_obj_to_ptr<ku_obj_instance_t>(self_in);
    const ku_obj_type_t *type = self->base.type;
    if ((type->flags & KU_TYPEF_SPECIAL_ACCESSORS) != 0) {
        ku_obj_t member[2] = {KU_OBJ_VOID, KU_OBJ_VOID};
        class_lookup_data lookup = {self_in, attr, 0, member, false, true, nullptr};
        ku_obj_class_lookup(&lookup, type);
        if (ku_obj_is_type(member[0], &ku_type_property)) {
            const ku_obj_t *proxy = ku_obj_property_get(member[0]);
            ku_obj_t fun = proxy[value != KU_OBJ_VOID ? 1 : 2];
            if (fun == ku_const_none) {
                return false; // read-only: "can't set attribute"
            }
            // A native type's property acts on the native part.
            ku_obj_t target = self_in;
            if (lookup.found_in != nullptr && is_native_type(lookup.found_in)) {
                target = self->subobj[0];
                ku_obj_assert_native_inited(target);
            }
            if (value != KU_OBJ_VOID) {
                ku_call_function_2(fun, target, value);
            } else {
                ku_call_function_1(fun, target);
            }
            return true;
        }
        if (member[0] != KU_OBJ_VOID && member[1] == KU_OBJ_VOID) {
            ku_obj_t meth[4];
            ku_load_method_maybe(member[0],
                                 value != KU_OBJ_VOID ? KU_QSTR___set__ : KU_QSTR___delete__, meth);
            if (meth[0] != KU_OBJ_VOID) {
                meth[2] = self_in;
                meth[3] = value;
                ku_call_method_n_kw(value != KU_OBJ_VOID ? 2 : 1, 0, meth);
                return true;
            }
        }
    }
    // Attributes the native part keeps itself (an exception's __cause__).
    ku_obj_t part = instance_native_part(self_in);
    if (part != KU_OBJ_VOID && !is_placeholder(part)) {
        const ku_obj_type_t *part_type = ku_obj_get_type(part);
        if (KU_TYPE_HAS_SLOT(part_type, attr)) {
            ku_obj_t dest[2] = {KU_OBJ_MARKER, value};
            KU_TYPE_GET_SLOT(part_type, attr)(part, attr, dest);
            if (dest[0] == KU_OBJ_VOID) {
                return true;
            }
        }
    }
    if (value == KU_OBJ_VOID) {
        return ku_map_lookup(&self->members, ku_obj_new_qstr(attr),
                             KU_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    ku_map_lookup(&self->members, ku_obj_new_qstr(attr), KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        value;
    return true;
}

static void instance_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] == KU_OBJ_VOID) {
        instance_load_attr(self_in, attr, dest);
    } else if (instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = KU_OBJ_VOID;
    }
}

static ku_obj_t instance_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    ku_obj_t member[4];
    qstr name = value == KU_OBJ_VOID     ? KU_QSTR___delitem__
                : value == KU_OBJ_MARKER ? KU_QSTR___getitem__
                                         : KU_QSTR___setitem__;
    instance_lookup(self_in, name, ku_slot::subscr, member);
    if (member[0] == KU_OBJ_MARKER) {
        // The native type's subscr on the native part (a subscr function that
        // casts its argument with ku_obj_cast_to_native_base accepts it too).
        ku_obj_t sub = ku_obj_to_ptr<ku_obj_instance_t>(self_in)->subobj[0];
        const ku_obj_type_t *native = class_native_base(ku_obj_get_type(self_in));
        return KU_TYPE_GET_SLOT(native, subscr)(sub, index, value);
    }
    if (member[0] == KU_OBJ_VOID) {
        return KU_OBJ_VOID;
    }
    if (value == KU_OBJ_MARKER) {
        return call_member(member, 1, &index);
    }
    if (value == KU_OBJ_VOID) {
        call_member(member, 1, &index);
    } else {
        ku_obj_t pair[2] = {index, value};
        call_member(member, 2, pair);
    }
    return ku_const_none;
}

ku_obj_t ku_obj_instance_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    ku_obj_t member[2];
    instance_lookup(self_in, KU_QSTR___iter__, ku_slot::iter, member);
    if (member[0] == KU_OBJ_VOID) {
        return KU_OBJ_VOID;
    }
    if (member[0] == KU_OBJ_MARKER) {
        // The runtime gives the native iterator a heap buffer when none was
        // passed.
        return ku_getiter(ku_obj_to_ptr<ku_obj_instance_t>(self_in)->subobj[0], iter_buf);
    }
    return call_member(member, 0, nullptr);
}

static int instance_get_buffer(ku_obj_t self_in, ku_buffer_info_t *bufinfo, ku_uint_t flags) {
    ku_obj_t member[2];
    instance_lookup(self_in, KU_QSTRnull, ku_slot::buffer, member);
    if (member[0] != KU_OBJ_MARKER) {
        return 1; // no buffer
    }
    ku_obj_t sub = ku_obj_to_ptr<ku_obj_instance_t>(self_in)->subobj[0];
    return KU_TYPE_GET_SLOT(ku_obj_get_type(sub), buffer)(sub, bufinfo, flags);
}

bool ku_obj_instance_is_callable(ku_obj_t self_in) {
    ku_obj_t member[2];
    instance_lookup(self_in, KU_QSTR___call__, ku_slot::call, member);
    return member[0] != KU_OBJ_VOID;
}

static ku_obj_t instance_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_obj_t member[2];
    instance_lookup(self_in, KU_QSTR___call__, ku_slot::call, member);
    if (member[0] == KU_OBJ_VOID) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("'%q' object isn't callable"),
                                ku_obj_get_type_qstr(self_in));
    }
    if (member[0] == KU_OBJ_MARKER) {
        return ku_call_function_n_kw(ku_obj_to_ptr<ku_obj_instance_t>(self_in)->subobj[0], n_args,
                                     n_kw, args);
    }
    if (member[1] == KU_OBJ_VOID) {
        return ku_call_function_n_kw(member[0], n_args, n_kw, args); // a static method
    }
    return ku_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
}

// ---------------------------------------------------------------------------
// type

static void type_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    ku_printf(print, "<class '%q'>", static_cast<qstr>(as_type(self_in)->name));
}

static qstr name_of(ku_obj_t name) {
    if (ku_obj_is_qstr(name)) {
        return ku_obj_qstr_value(name);
    }
    if (!ku_obj_is_str(name)) {
        ku_raise_type(&ku_type_TypeError);
    }
    size_t len;
    const char *data = ku_obj_str_get_data(name, &len);
    return qstr_from_strn(data, len);
}

static ku_obj_t type_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw,
                              const ku_obj_t *args) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(1, 3, false));
    switch (n_args) {
        case 1:
            return type_obj(ku_obj_get_type(args[0]));
        case 3:
            return ku_obj_new_type(name_of(args[0]), args[1], args[2]);
        default:
            ku_raise_TypeError(KU_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

static ku_obj_t type_call(ku_obj_t self_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    const ku_obj_type_t *self = as_type(self_in);
    if (!KU_TYPE_HAS_SLOT(self, make_new)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("can't create '%q' instances"),
                                static_cast<qstr>(self->name));
    }
    return KU_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// A value that attribute access on instances must treat specially: a
// property, or anything with __get__, __set__ or __delete__ (lookup errors
// count as absent).
static bool is_special_accessor(ku_obj_t value) {
    if (ku_obj_is_type(value, &ku_type_property)) {
        return true;
    }
    static constexpr qstr_short_t names[] = {KU_QSTR___get__, KU_QSTR___set__, KU_QSTR___delete__};
    for (qstr_short_t name : names) {
        ku_obj_t dest[2];
        ku_load_method_protected(value, name, dest, true);
        if (dest[0] != KU_OBJ_VOID) {
            return true;
        }
    }
    return false;
}

static void type_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    auto *self = ku_obj_to_ptr<ku_obj_type_t>(self_in);
    if (dest[0] == KU_OBJ_VOID) {
        if (attr == KU_QSTR___name__) {
            dest[0] = ku_obj_new_qstr(self->name);
            return;
        }
        if (attr == KU_QSTR___dict__) {
            const ku_obj_dict_t *locals = KU_TYPE_HAS_SLOT(self, locals_dict)
                                              ? KU_TYPE_GET_SLOT(self, locals_dict)
                                              : &empty_dict_obj;
            dest[0] = locals->map.is_fixed ? KU_OBJ_FROM_PTR(const_cast<ku_obj_dict_t *>(locals))
                                           : read_only_dict_copy(&locals->map);
            return;
        }
        if (attr == KU_QSTR___bases__) {
            if (self == &ku_type_object) {
                dest[0] = ku_const_empty_tuple;
                return;
            }
            ku_obj_t parent =
                KU_TYPE_HAS_SLOT(self, parent)
                    ? KU_OBJ_FROM_PTR(const_cast<void *>(ku_type_get_slot(self, ku_slot::parent)))
                    : type_obj(&ku_type_object);
            dest[0] =
                ku_obj_is_type(parent, &ku_type_tuple) ? parent : ku_obj_new_tuple(1, &parent);
            return;
        }
        class_lookup_data lookup = {self_in, attr, 0, dest, true, false, nullptr};
        ku_obj_class_lookup(&lookup, self);
        return;
    }

    // Stores and deletes change the class dict; a fixed one (native types)
    // cannot change.
    if (!KU_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    auto *locals = const_cast<ku_obj_dict_t *>(KU_TYPE_GET_SLOT(self, locals_dict));
    if (locals->map.is_fixed) {
        return;
    }
    ku_obj_t key = ku_obj_new_qstr(attr);
    if (dest[1] == KU_OBJ_VOID) {
        if (ku_map_lookup(&locals->map, key, KU_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = KU_OBJ_VOID;
        }
        return;
    }
    if ((self->flags & KU_TYPEF_SPECIAL_ACCESSORS) == 0 && is_special_accessor(dest[1])) {
        // Subclasses copied the flag when they were made: they would not
        // see the new accessor.
        if ((self->flags & KU_TYPEF_SUBCLASSED) != 0) {
            ku_raise_AttributeError(
                KU_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= KU_TYPEF_SPECIAL_ACCESSORS;
    }
    ku_map_lookup(&locals->map, key, KU_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    dest[0] = KU_OBJ_VOID;
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_type, KU_QSTR_type, 0, make_new, type_make_new, print, type_print,
                         call, type_call, attr, type_attr);

// The native type a base contributes: itself, its recorded native base, or
// none for object.
static const ku_obj_type_t *native_base_of(const ku_obj_type_t *base) {
    if (base == &ku_type_object) {
        return nullptr;
    }
    return is_native_type(base) ? base : class_native_base(base);
}

ku_obj_t ku_obj_new_type(qstr name, ku_obj_t bases_tuple, ku_obj_t locals_dict) {
    if (!ku_obj_is_type(bases_tuple, &ku_type_tuple)) {
        ku_raise_type(&ku_type_TypeError);
    }
    const ku_obj_type_t *dict_type =
        ku_obj_is_obj(locals_dict) ? ku_obj_get_type(locals_dict) : nullptr;
    if (dict_type == nullptr || (dict_type != &ku_type_dict && dict_type != &ku_type_ordereddict)) {
        ku_raise_type(&ku_type_TypeError);
    }
    size_t n_bases;
    ku_obj_t *bases;
    ku_obj_tuple_get(bases_tuple, &n_bases, &bases);

    uint16_t flags =
        KU_TYPEF_USER_CLASS | KU_TYPEF_EQ_OWN_NE | KU_TYPEF_EQ_ANY_TYPE | KU_TYPEF_EQ_IRREFLEXIVE;
    size_t n_native = 0;
    const ku_obj_type_t *native_base = nullptr;
    for (size_t i = 0; i < n_bases; i++) {
        if (!ku_obj_is_type(bases[i], &ku_type_type)) {
            ku_raise_type(&ku_type_TypeError);
        }
        auto *base = ku_obj_to_ptr<ku_obj_type_t>(bases[i]);
        if (!KU_TYPE_HAS_SLOT(base, make_new)) {
            ku_raise_TypeError_varg(KU_ERROR_TEXT("type '%q' isn't an acceptable base type"),
                                    static_cast<qstr>(base->name));
        }
        if (!is_native_type(base)) {
            base->flags |= KU_TYPEF_SUBCLASSED;
        }
        flags |= base->flags & KU_TYPEF_SPECIAL_ACCESSORS;
        const ku_obj_type_t *nb = native_base_of(base);
        if (nb != nullptr) {
            n_native += 1;
            native_base = nb;
        }
    }

    auto *o = static_cast<ku_obj_type_t *>(ku_obj_malloc_helper(
        sizeof(ku_obj_type_t) + (CLASS_SLOTS + 1) * sizeof(void *), &ku_type_type));
    o->name = static_cast<uint16_t>(name);
    auto set_slot = [o](ku_slot kind, class_slot position, const void *value) {
        const_cast<uint8_t *>(ku_type_slot_indices(o))[static_cast<size_t>(kind)] =
            static_cast<uint8_t>(static_cast<size_t>(position) + 1);
        o->slots[static_cast<size_t>(position)] = value;
    };
    set_slot(ku_slot::make_new, class_slot::make_new, KU_SLOT(make_new, instance_make_new));
    set_slot(ku_slot::print, class_slot::print, KU_SLOT(print, instance_print));
    set_slot(ku_slot::call, class_slot::call, KU_SLOT(call, instance_call));
    set_slot(ku_slot::unary_op, class_slot::unary_op, KU_SLOT(unary_op, instance_unary_op));
    set_slot(ku_slot::binary_op, class_slot::binary_op, KU_SLOT(binary_op, instance_binary_op));
    set_slot(ku_slot::attr, class_slot::attr, KU_SLOT(attr, instance_attr));
    set_slot(ku_slot::subscr, class_slot::subscr, KU_SLOT(subscr, instance_subscr));
    set_slot(ku_slot::iter, class_slot::iter, KU_SLOT(getiter, ku_obj_instance_getiter));
    set_slot(ku_slot::buffer, class_slot::buffer, KU_SLOT(buffer, instance_get_buffer));
    set_slot(ku_slot::locals_dict, class_slot::locals_dict, ku_obj_to_ptr<void>(locals_dict));
    if (n_bases > 0) {
        set_slot(ku_slot::parent, class_slot::parent,
                 n_bases == 1 ? ku_obj_to_ptr<void>(bases[0]) : ku_obj_to_ptr<void>(bases_tuple));
        const ku_obj_type_t *first = as_type(bases[0]);
        if (KU_TYPE_HAS_SLOT(first, protocol)) {
            set_slot(ku_slot::protocol, class_slot::protocol, KU_TYPE_GET_SLOT(first, protocol));
        }
    }
    o->slots[CLASS_NATIVE_BASE_WORD] = native_base;

    // Accessors set the flag; values that want to know their owner and name
    // are told once the class is complete, in dict order.
    ku_map_t *map = &ku_obj_to_ptr<ku_obj_dict_t>(locals_dict)->map;
    ku_obj_t *set_name_queue = nullptr;
    size_t n_queued = 0;
    for (size_t pos = 0; pos < map->alloc; pos++) {
        if (!ku_map_slot_is_filled(map, pos)) {
            continue;
        }
        ku_obj_t value = map->table[pos].value;
        if (is_special_accessor(value)) {
            flags |= KU_TYPEF_SPECIAL_ACCESSORS;
        }
        ku_obj_t dest[2];
        ku_load_method_protected(value, KU_QSTR___set_name__, dest, false);
        if (dest[0] != KU_OBJ_VOID) {
            if (set_name_queue == nullptr) {
                set_name_queue = m_new<ku_obj_t>(2 * map->used);
            }
            set_name_queue[2 * n_queued] = map->table[pos].key;
            set_name_queue[2 * n_queued + 1] = value;
            n_queued += 1;
        }
    }
    o->flags = flags;

    if (n_native > 1) {
        ku_raise_TypeError(KU_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    // __new__ is a static method even when written as a plain function.
    ku_map_elem_t *new_elem = ku_map_lookup(map, ku_obj_new_qstr(KU_QSTR___new__), KU_MAP_LOOKUP);
    if (new_elem != nullptr && ku_obj_get_type(new_elem->value)->name == KU_QSTR_function) {
        new_elem->value = ku_obj_new_staticmethod(new_elem->value);
    }

    for (size_t i = 0; i < n_queued; i++) {
        ku_obj_t dest[4];
        ku_load_method(set_name_queue[2 * i + 1], KU_QSTR___set_name__, dest);
        dest[2] = KU_OBJ_FROM_PTR(o);
        dest[3] = set_name_queue[2 * i];
        ku_call_method_n_kw(2, 0, dest);
    }
    if (set_name_queue != nullptr) {
        m_del(set_name_queue);
    }
    return KU_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// isinstance, issubclass

static bool is_subclass_of_any(const ku_obj_type_t *object, ku_obj_t classinfo) {
    size_t len;
    ku_obj_t *items;
    if (ku_obj_is_type(classinfo, &ku_type_type)) {
        len = 1;
        items = &classinfo;
    } else if (ku_obj_is_type(classinfo, &ku_type_tuple)) {
        ku_obj_tuple_get(classinfo, &len, &items);
    } else {
        ku_raise_TypeError(
            KU_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        if (!ku_obj_is_type(items[i], &ku_type_type)) {
            ku_raise_TypeError(
                KU_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        // Everything derives from object.
        if (items[i] == type_obj(&ku_type_object) ||
            ku_obj_is_subclass_fast(object, as_type(items[i]))) {
            return true;
        }
    }
    return false;
}

bool ku_obj_issubclass(ku_obj_t object, ku_obj_t classinfo) {
    if (!ku_obj_is_type(object, &ku_type_type)) {
        ku_raise_TypeError(KU_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return is_subclass_of_any(as_type(object), classinfo);
}

bool ku_obj_isinstance(ku_obj_t object, ku_obj_t classinfo) {
    return is_subclass_of_any(ku_obj_get_type(object), classinfo);
}

// ---------------------------------------------------------------------------
// super(type, obj): attribute lookup on behalf of obj that skips type itself
// and starts at its bases (each base of a tuple in turn, object left out),
// then tries object. The compiler turns the zero-argument form into the
// two-argument one from the method's __class__ cell and its first
// parameter; `super().m(...)` does not even build the object (the
// LOAD_SUPER_METHOD opcode uses a temporary one on the C stack).

static ku_obj_t super_make_new(const ku_obj_type_t *type_in, size_t n_args, size_t n_kw,
                               const ku_obj_t *args) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(2, 2, false));
    if (!ku_obj_is_type(args[0], &ku_type_type)) {
        ku_raise_TypeError(KU_ERROR_TEXT("first argument to super() must be type"));
    }
    const ku_obj_type_t *type = ku_obj_to_ptr<ku_obj_type_t>(args[0]);
    // The object may be an instance or, in a class method, a class.
    const ku_obj_type_t *obj_type = ku_obj_is_type(args[1], &ku_type_type)
                                        ? ku_obj_to_ptr<ku_obj_type_t>(args[1])
                                        : ku_obj_get_type(args[1]);
    if (!ku_obj_is_subclass_fast(obj_type, type)) {
        ku_raise_type(&ku_type_TypeError);
    }
    auto *o = ku_obj_malloc<ku_obj_super_t>(type_in);
    o->type = type;
    o->obj = args[1];
    return KU_OBJ_FROM_PTR(o);
}

static void super_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<ku_obj_super_t>(self_in);
    ku_print_str(print, "<super: ");
    ku_obj_print_helper(print, KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(self->type)), PRINT_STR);
    ku_print_str(print, ", ");
    ku_obj_print_helper(print, self->obj, PRINT_STR);
    ku_print_str(print, ">");
}

struct super_lookup_t {
    ku_obj_t obj;
    qstr attr;
    bool native_init; // __init__: a native base's constructor counts
};

static void lookup_in_base(const super_lookup_t *req, const ku_obj_type_t *base, ku_obj_t *dest) {
    class_lookup_data lookup = {
        req->obj, req->attr, req->native_init ? slot_offset_of(ku_slot::make_new) : 0, dest, false,
        false,    nullptr};
    ku_obj_class_lookup(&lookup, base);
}

static void super_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] != KU_OBJ_VOID) {
        return; // super objects take no stores
    }
    auto *self = ku_obj_to_ptr<ku_obj_super_t>(self_in);
    super_lookup_t req = {self->obj, attr, attr == KU_QSTR___init__};
    const ku_obj_type_t *type = self->type;
    if (KU_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = ku_type_get_slot(type, ku_slot::parent);
        if (static_cast<const ku_obj_base_t *>(parent)->type == &ku_type_tuple) {
            size_t len;
            ku_obj_t *items;
            ku_obj_tuple_get(const_cast<void *>(parent), &len, &items);
            for (size_t i = 0; i < len && dest[0] == KU_OBJ_VOID; i++) {
                const ku_obj_type_t *base = ku_obj_to_ptr<ku_obj_type_t>(items[i]);
                if (base != &ku_type_object) {
                    lookup_in_base(&req, base, dest);
                }
            }
        } else if (parent != &ku_type_object) {
            lookup_in_base(&req, static_cast<const ku_obj_type_t *>(parent), dest);
        }
    }
    if (dest[0] == KU_OBJ_VOID) {
        // object never stands for a native part: no constructor slot here.
        req.native_init = false;
        lookup_in_base(&req, &ku_type_object, dest);
        return;
    }
    if (dest[0] == KU_OBJ_MARKER) {
        dest[0] =
            KU_OBJ_FROM_PTR(const_cast<ku_obj_fun_builtin_var_t *>(&native_base_init_wrapper_obj));
        dest[1] = self->obj;
        return;
    }
    if (ku_obj_is_type(dest[0], &ku_type_property)) {
        dest[0] = ku_obj_property_call_getter(dest[0], self->obj);
        return;
    }
    if (dest[1] == KU_OBJ_VOID) {
        ku_obj_t get[4];
        ku_load_method_maybe(dest[0], KU_QSTR___get__, get);
        if (get[0] != KU_OBJ_VOID) {
            get[2] = self->obj;
            get[3] = KU_OBJ_FROM_PTR(const_cast<ku_obj_type_t *>(ku_obj_get_type(self->obj)));
            dest[0] = ku_call_method_n_kw(2, 0, get);
        }
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_super, KU_QSTR_super, 0, make_new, super_make_new, print,
                         super_print, attr, super_attr);

void ku_load_super_method(qstr attr, ku_obj_t *dest) {
    ku_obj_super_t super = {{&ku_type_super}, ku_obj_to_ptr<ku_obj_type_t>(dest[1]), dest[2]};
    ku_load_method(KU_OBJ_FROM_PTR(&super), attr, dest);
}
