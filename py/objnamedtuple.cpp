// Named tuples. A named-tuple class is one heap block: a type object with
// the tuple's slots (and its own constructor, printer and attribute
// handler), parent tuple, then the field count and the field names. An
// instance is a tuple whose type is that class, so comparison, hashing,
// indexing and iteration are the tuple's; attribute stores are refused,
// keeping instances immutable like any tuple.
#include "py/objnamedtuple.h"

#include <cstddef>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Turns a name and a field list into a class, and then calls on that class into tuples.
// `namedtuple` reduces either form of field list to an array of strings, and
// `ku_obj_new_namedtuple_type` builds the class from it. Calling the class enters `nt_make_new`,
// which takes a block of empty items from `ku_obj_new_namedtuple` and fills it. The field names
// stored in the class then serve keyword arguments, attribute loads and printing alike, a name's
// position being the index of its item.
static_assert(offsetof(ku_obj_namedtuple_type_t, slots) == offsetof(ku_obj_type_t, slots));
// Lets `slot_index` be indexed by `ku_slot` here while other code reads the same bytes through the
// members of `ku_obj_type_t` that begin at `slot_index_make_new`.
static_assert(offsetof(ku_obj_namedtuple_type_t, slot_index) == offsetof(ku_obj_type_t, slot_index_make_new));
// The fixed classes are read through the same layout.
static_assert(offsetof(ku_obj_namedtuple_type_fixed_t<1>, n_fields) == offsetof(ku_obj_namedtuple_type_t, n_fields));
static_assert(offsetof(ku_obj_namedtuple_type_fixed_t<1>, fields) == offsetof(ku_obj_namedtuple_type_t, fields));

// The cast is unchecked: the object's type must have the named-tuple layout, or `n_fields` and
// `fields` would be read from unrelated memory.
static const ku_obj_namedtuple_type_t *nt_type(ku_const_obj_t o) {
    return reinterpret_cast<const ku_obj_namedtuple_type_t *>(ku_obj_get_type(o));
}

// The position of field [name], or -1.
static ptrdiff_t nt_find_field(const ku_obj_namedtuple_type_t *type, qstr name) {
    // Names are interned, so comparing qstr numbers is enough and no text is read.
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return static_cast<ptrdiff_t>(i);
        }
    }
    return -1;
}

// The item count comes from the class, so a non-null `items` must hold at least `n_fields`
// entries. `nt_make_new` passes null and relies on the KU_OBJ_VOID marks to tell filled fields
// from empty ones.
ku_obj_t ku_obj_new_namedtuple(const ku_obj_type_t *type, const ku_obj_t *items) {
    size_t n = reinterpret_cast<const ku_obj_namedtuple_type_t *>(type)->n_fields;
    // Always a block of this type: the shared empty tuple is a plain tuple.
    auto *t = static_cast<ku_obj_tuple_t *>(ku_obj_malloc_helper(sizeof(ku_obj_tuple_t) + n * sizeof(ku_obj_t), type));
    t->len = n;
    for (size_t i = 0; i < n; i++) {
        t->items[i] = items != nullptr ? items[i] : KU_OBJ_VOID;
    }
    return KU_OBJ_FROM_PTR(t);
}

static ku_obj_t nt_make_new(const ku_obj_type_t *type_in, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    auto *type = reinterpret_cast<const ku_obj_namedtuple_type_t *>(type_in);
    size_t n = type->n_fields;
    // An equal count, with unknown and repeated names refused below, guarantees that every field
    // ends up filled. With fields x and y, a call (1, x=2) passes here with 1 + 1 = 2, then fails
    // below because x already holds 1.
    if (n_args + n_kw != n) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(n), static_cast<int>(n_args + n_kw));
    }
    auto *t = ku_obj_to_ptr<ku_obj_tuple_t>(ku_obj_new_namedtuple(type_in, nullptr));
    for (size_t i = 0; i < n_args; i++) {
        t->items[i] = args[i];
    }
    for (size_t i = 0; i < n_kw; i++) {
        // Keywords follow the positional values as name, value pairs: with one positional
        // argument, the first name is `args[1]` and its value `args[2]`.
        qstr key = ku_obj_qstr_value(args[n_args + 2 * i]);
        ptrdiff_t pos = nt_find_field(type, key);
        if (pos < 0) {
            ku_raise_TypeError_varg(KU_ERROR_TEXT("unexpected keyword argument '%q'"), key);
        }
        if (t->items[pos] != KU_OBJ_VOID) {
            ku_raise_TypeError_varg(KU_ERROR_TEXT("function got multiple values for argument '%q'"), key);
        }
        t->items[pos] = args[n_args + 2 * i + 1];
    }
    return KU_OBJ_FROM_PTR(t);
}

void ku_obj_namedtuple_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    auto *self = ku_obj_to_ptr<ku_obj_tuple_t>(self_in);
    const ku_obj_namedtuple_type_t *type = nt_type(self_in);
    ku_printf(print, "%q(", static_cast<qstr>(type->name));
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            ku_print_str(print, ", ");
        }
        ku_printf(print, "%q=", type->fields[i]);
        ku_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    ku_print_str(print, ")");
}

void ku_obj_namedtuple_attr(ku_obj_t self_in, qstr attr, ku_obj_t *dest) {
    if (dest[0] != KU_OBJ_VOID) {
        ku_raise_AttributeError(KU_ERROR_TEXT("can't set attribute"));
    }
    // Fields are searched before the tuple's methods, so a field with the same name as a method
    // hides it.
    ptrdiff_t pos = nt_find_field(nt_type(self_in), attr);
    if (pos < 0) {
        dest[1] = KU_OBJ_MARKER; // go on in tuple's methods
        return;
    }
    dest[0] = ku_obj_to_ptr<ku_obj_tuple_t>(self_in)->items[pos];
}

ku_obj_t ku_obj_new_namedtuple_type(qstr name, size_t n_fields, const ku_obj_t *fields) {
    auto *o = static_cast<ku_obj_namedtuple_type_t *>(
        m_malloc(sizeof(ku_obj_namedtuple_type_t) + n_fields * sizeof(qstr)));
    o->base.type = &ku_type_type;
    o->flags = KU_TYPEF_EQ_ANY_TYPE;
    o->name = static_cast<uint16_t>(name);
    static constexpr ku_slot order[KU_NAMEDTUPLE_NUM_SLOTS] = {KU_NAMEDTUPLE_SLOT_ORDER};
    const void *values[KU_NAMEDTUPLE_NUM_SLOTS] = {
        KU_SLOT(make_new, nt_make_new),
        KU_SLOT(print, ku_obj_namedtuple_print),
        KU_SLOT(unary_op, ku_obj_tuple_unary_op),
        KU_SLOT(binary_op, ku_obj_tuple_binary_op),
        KU_SLOT(attr, ku_obj_namedtuple_attr),
        KU_SLOT(subscr, ku_obj_tuple_subscr),
        KU_SLOT(getiter, ku_obj_tuple_getiter),
        KU_SLOT(parent, &ku_type_tuple),
    };
    // Stored indices are one more than the array position: attr, fifth in the order, gets index 5
    // and its pointer sits in `slots[4]`. `order` and `values` must therefore list the slots in
    // the same sequence.
    for (size_t i = 0; i < KU_NAMEDTUPLE_NUM_SLOTS; i++) {
        o->slot_index[static_cast<size_t>(order[i])] = static_cast<uint8_t>(i + 1);
        o->slots[i] = values[i];
    }
    o->n_fields = n_fields;
    // Interning here is what allows `nt_find_field` to match by number.
    for (size_t i = 0; i < n_fields; i++) {
        size_t len;
        const char *data = ku_obj_str_get_data(fields[i], &len);
        o->fields[i] = qstr_from_strn(data, len);
    }
    return KU_OBJ_FROM_PTR(o);
}

static bool is_field_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ',';
}

static ku_obj_t namedtuple(ku_obj_t name_in, ku_obj_t fields_in) {
    size_t name_len;
    const char *name = ku_obj_str_get_data(name_in, &name_len);
    if (!ku_obj_is_str(fields_in)) {
        size_t n;
        ku_obj_t *items;
        ku_obj_get_array(fields_in, &n, &items);
        return ku_obj_new_namedtuple_type(qstr_from_strn(name, name_len), n, items);
    }
    // Split the text into interned names on a temporary list.
    size_t len;
    const char *text = ku_obj_str_get_data(fields_in, &len);
    ku_obj_t names = ku_obj_new_list(0, nullptr);
    // The two inner loops do the advancing. For "x, y" the first round takes x from 0 to 1, and
    // the second skips the comma and space and takes y from 3 to 4.
    for (size_t i = 0; i < len;) {
        while (i < len && is_field_separator(text[i])) {
            i++;
        }
        size_t start = i;
        while (i < len && !is_field_separator(text[i])) {
            i++;
        }
        // Separators at the end of the text leave `start` equal to `len`, and this test keeps them
        // from adding an empty name.
        if (i > start) {
            ku_obj_list_append(names, ku_obj_new_qstr(qstr_from_strn(text + start, i - start)));
        }
    }
    size_t n;
    ku_obj_t *items;
    ku_obj_list_get(names, &n, &items);
    return ku_obj_new_namedtuple_type(qstr_from_strn(name, name_len), n, items);
}
KU_DEFINE_CONST_FUN_OBJ_2(ku_namedtuple_obj, namedtuple);
