// The interpreter's computed-goto dispatch table: 256 label addresses, one
// per opcode byte, produced from the opcode list of py/bc0.h. Every entry of
// the list needs a label entry_<name> in ku_execute_bytecode (a missing one
// is a compile error), and every byte that no entry covers goes to
// entry_default. Included once, inside ku_execute_bytecode, because label
// addresses exist only within their function.
//
// Built in two steps so that nothing is kept by hand: ku_vm_entry_labels
// lists the labels in list order (with the default first, matching the
// "entry + 1" numbering of ku_bc_entry_table), and each of the 256 table
// slots picks its label through that constexpr byte -> entry table. Both are
// constant initialisers, so the table lands in read-only data.

#define KU_VM_ENTRY_LABEL(name, byte, count, fmt, rule, base) &&entry_##name,
static const void *const ku_vm_entry_labels[] = {&&entry_default,
                                                 KU_BC_OPCODE_LIST(KU_VM_ENTRY_LABEL)};
#undef KU_VM_ENTRY_LABEL
static_assert(sizeof(ku_vm_entry_labels) / sizeof(ku_vm_entry_labels[0]) ==
              static_cast<size_t>(ku_bc_entry_t::NUM_ENTRIES) + 1);

#define KU_VM_T1(b) ku_vm_entry_labels[ku_bc_entry_table.entry_plus_1[(b)]]
#define KU_VM_T4(b) KU_VM_T1(b), KU_VM_T1((b) + 1), KU_VM_T1((b) + 2), KU_VM_T1((b) + 3)
#define KU_VM_T16(b) KU_VM_T4(b), KU_VM_T4((b) + 4), KU_VM_T4((b) + 8), KU_VM_T4((b) + 12)
#define KU_VM_T64(b) KU_VM_T16(b), KU_VM_T16((b) + 16), KU_VM_T16((b) + 32), KU_VM_T16((b) + 48)
static const void *const ku_vm_entry_table[256] = {KU_VM_T64(0), KU_VM_T64(64), KU_VM_T64(128),
                                                   KU_VM_T64(192)};
#undef KU_VM_T64
#undef KU_VM_T16
#undef KU_VM_T4
#undef KU_VM_T1
