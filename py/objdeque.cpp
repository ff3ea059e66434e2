// `deque(iterable, maxlen[, flags])`: a ring buffer of maxlen + 1 slots.
// Items live from i_get (the oldest) up to, not including, i_put; one slot
// always stays empty, so i_get == i_put means empty and a full buffer has
// maxlen items. Appending to a full deque drops the item at the other end,
// or raises IndexError "full" when bit 0 of flags asks for overflow
// checking. Vacated slots are cleared so the collector can free what they
// held.
#include "py/objdeque.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Gives programs a double-ended queue over a ring that is allocated once and never resized.
// Methods resolve self with deque_self, then move i_get and i_put with ring_next and ring_prev,
// which handle the wrap at the end of the array. The constructor fills the ring through
// deque_extend, which goes through deque_append, so initial items obey the same overflow rule as
// later ones. Subscripts and iterators count from the oldest item and turn that count into a slot
// by adding i_get modulo alloc.
struct deque_t {
    ku_obj_base_t base;
    // Set once from maxlen + 1 and so at least 1, which keeps the modulo operations below defined.
    size_t alloc;
    size_t i_get;
    size_t i_put;
    ku_obj_t *items;
    uint32_t flags;
};

constexpr uint32_t DEQUE_CHECK_OVERFLOW = 1;

static deque_t *deque_self(ku_obj_t self_in) {
    ku_obj_t native = ku_obj_cast_to_native_base(self_in, &ku_type_deque);
    KU_ASSERT(native != KU_OBJ_VOID);
    return ku_obj_to_ptr<deque_t>(native);
}

static size_t ring_next(const deque_t *d, size_t i) {
    return i + 1 == d->alloc ? 0 : i + 1;
}

// Zero is tested first because the unsigned index would wrap to a huge value if it were
// decremented.
static size_t ring_prev(const deque_t *d, size_t i) {
    return i == 0 ? d->alloc - 1 : i - 1;
}

// Adding alloc before subtracting keeps the unsigned sum from going below zero when the items
// wrap. With alloc 5, i_get 4 and i_put 1 it gives (1 + 5 - 4) % 5 = 2, the items in slots 4 and
// 0.
static size_t deque_len(const deque_t *d) {
    return (d->i_put + d->alloc - d->i_get) % d->alloc;
}

static ku_obj_t deque_append(ku_obj_t self_in, ku_obj_t arg) {
    deque_t *self = deque_self(self_in);
    size_t next_put = ring_next(self, self->i_put);
    // Checked before anything is written, so a raise leaves the deque as it was.
    if (next_put == self->i_get && (self->flags & DEQUE_CHECK_OVERFLOW)) {
        ku_raise_IndexError(KU_ERROR_TEXT("full"));
    }
    // The slot at i_put is the empty one, so this write is possible even when full. With alloc 3,
    // i_get 0 and i_put 2, the item goes into slot 2, i_put becomes 0, slot 0 is cleared and i_get
    // becomes 1, leaving slots 1 and 2 in use.
    self->items[self->i_put] = arg;
    self->i_put = next_put;
    if (self->i_put == self->i_get) {
        // Full: the oldest item goes.
        self->items[self->i_get] = KU_OBJ_VOID;
        self->i_get = ring_next(self, self->i_get);
    }
    return ku_const_none;
}

static ku_obj_t deque_appendleft(ku_obj_t self_in, ku_obj_t arg) {
    deque_t *self = deque_self(self_in);
    size_t prev_get = ring_prev(self, self->i_get);
    // The slot before the oldest item is the empty one exactly when the deque is full. The newest
    // item must then go before i_get moves, or the two indexes would meet and the deque would read
    // as empty.
    if (prev_get == self->i_put) {
        if (self->flags & DEQUE_CHECK_OVERFLOW) {
            ku_raise_IndexError(KU_ERROR_TEXT("full"));
        }
        // Full: the newest item goes.
        self->i_put = ring_prev(self, self->i_put);
        self->items[self->i_put] = KU_OBJ_VOID;
    }
    self->i_get = prev_get;
    self->items[self->i_get] = arg;
    return ku_const_none;
}

// Items go in one by one, so a raise partway keeps those already appended.
static ku_obj_t deque_extend(ku_obj_t self_in, ku_obj_t iterable) {
    ku_obj_iter_buf_t iter_buf;
    ku_obj_t iter = ku_getiter(iterable, &iter_buf);
    ku_obj_t item;
    while ((item = ku_iternext(iter)) != KU_OBJ_VOID) {
        deque_append(self_in, item);
    }
    return ku_const_none;
}

[[noreturn]] static void raise_empty() {
    ku_raise_IndexError(KU_ERROR_TEXT("empty"));
}

static ku_obj_t deque_pop(ku_obj_t self_in) {
    deque_t *self = deque_self(self_in);
    if (self->i_get == self->i_put) {
        raise_empty();
    }
    // i_put is one past the newest item, so it steps back before the read, whereas popleft reads
    // at i_get first and steps afterwards.
    self->i_put = ring_prev(self, self->i_put);
    ku_obj_t item = self->items[self->i_put];
    self->items[self->i_put] = KU_OBJ_VOID;
    return item;
}

static ku_obj_t deque_popleft(ku_obj_t self_in) {
    deque_t *self = deque_self(self_in);
    if (self->i_get == self->i_put) {
        raise_empty();
    }
    ku_obj_t item = self->items[self->i_get];
    self->items[self->i_get] = KU_OBJ_VOID;
    self->i_get = ring_next(self, self->i_get);
    return item;
}

static ku_obj_t deque_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw, const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 2, 3, false);
    ku_int_t maxlen = ku_obj_get_int(args[1]);
    if (maxlen < 0) {
        ku_raise_type(&ku_type_ValueError);
    }
    auto *o = ku_obj_malloc<deque_t>(&ku_type_deque);
    // A maxlen of 0 gives a single slot, and an append then drops its own item at once.
    o->alloc = static_cast<size_t>(maxlen) + 1;
    o->i_get = o->i_put = 0;
    o->items = m_new<ku_obj_t>(o->alloc);
    o->flags = n_args > 2 ? static_cast<uint32_t>(ku_obj_get_int(args[2])) : 0;
    deque_extend(KU_OBJ_FROM_PTR(o), args[0]);
    return KU_OBJ_FROM_PTR(o);
}

static ku_obj_t deque_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    deque_t *self = deque_self(self_in);
    switch (op) {
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(self->i_get != self->i_put);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(static_cast<ku_int_t>(deque_len(self)));
        default:
            return KU_OBJ_VOID;
    }
}

static ku_obj_t deque_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    if (value == KU_OBJ_VOID) {
        return KU_OBJ_VOID; // no deletion
    }
    deque_t *self = deque_self(self_in);
    index = ku_seq_plain_index(index);
    size_t i = ku_get_index(self->base.type, deque_len(self), index, false);
    // Index 0 is the oldest item. With alloc 5 and i_get 3, index 2 lands in slot (3 + 2) % 5 = 0.
    size_t pos = (self->i_get + i) % self->alloc;
    if (value == KU_OBJ_MARKER) {
        return self->items[pos];
    }
    self->items[pos] = value;
    return ku_const_none;
}

// Oldest to newest; lives in the caller's buffer. [cur] counts the items
// already given, from the oldest as it now stands, so a loop whose body
// appends to a full deque (each append drops the oldest) still ends.
struct deque_it_t {
    ku_obj_base_t base;
    ku_fun_1_t iternext;
    deque_t *deque;
    size_t cur;
};
// The iterator is built in place inside the caller's buffer, so it must fit there.
static_assert(sizeof(deque_it_t) <= sizeof(ku_obj_iter_buf_t));

static ku_obj_t deque_it_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<deque_it_t>(self_in);
    deque_t *d = self->deque;
    // The length is taken afresh at each step, so items removed or added during the loop count.
    if (self->cur >= deque_len(d)) {
        return KU_OBJ_VOID;
    }
    ku_obj_t item = d->items[(d->i_get + self->cur) % d->alloc];
    self->cur += 1;
    return item;
}

static ku_obj_t deque_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf) {
    // Without a caller's buffer the iterator needs storage that outlives this function, hence the
    // heap.
    if (iter_buf == nullptr) {
        iter_buf = m_new<ku_obj_iter_buf_t>(1);
    }
    auto *it = reinterpret_cast<deque_it_t *>(iter_buf);
    it->base.type = &ku_type_polymorph_iter;
    it->iternext = deque_it_iternext;
    it->deque = deque_self(self_in);
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

static KU_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);
static KU_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);
static KU_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);
static KU_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);
static KU_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static const ku_rom_map_elem_t deque_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_append), KU_ROM_PTR(&deque_append_obj)},
    {KU_ROM_QSTR(KU_QSTR_appendleft), KU_ROM_PTR(&deque_appendleft_obj)},
    {KU_ROM_QSTR(KU_QSTR_extend), KU_ROM_PTR(&deque_extend_obj)},
    {KU_ROM_QSTR(KU_QSTR_pop), KU_ROM_PTR(&deque_pop_obj)},
    {KU_ROM_QSTR(KU_QSTR_popleft), KU_ROM_PTR(&deque_popleft_obj)},
};
static KU_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(ku_type_deque, KU_QSTR_deque, 0, make_new, deque_make_new, unary_op, deque_unary_op,
                         subscr, deque_subscr, getiter, deque_getiter, locals_dict, &deque_locals_dict);
