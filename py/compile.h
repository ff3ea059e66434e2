// The compiler: turns a parse tree into raw codes (bytecode functions) for
// the module and every function, lambda, class body and comprehension in it.
//
// One tree walk serves every pass: the scope pass discovers scopes and the
// names each uses, then names are placed (fast local, cell, free, global),
// and per scope the stack-size, code-size and emit passes drive the bytecode
// emitter until the code size settles. The tree stays unchanged except for
// the extra slot of definition nodes, where the scope pass records the
// scope it created so that later passes find it again.
#pragma once

#include "py/emitglue.h"
#include "py/parse.h"

// Emitter choice of a scope (the `@kuvio.bytecode` decorator); bytecode is
// the only emitter, so this only documents the choice.
constexpr uint16_t KU_EMIT_OPT_NONE = 0;
constexpr uint16_t KU_EMIT_OPT_BYTECODE = 1;

// Compiles [parse_tree] (always freed, also on failure) into the module's
// raw code, filling the constant tables of [context]. Compile errors are
// raised (SyntaxError with a traceback entry for the offending line) after
// all compiler memory is freed.
ku_raw_code_t *ku_compile_to_raw_code(ku_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      ku_module_context_t *context);

// Compiles [parse_tree] as above into the module function, bound to a new
// module context whose globals are the current globals dict. [is_repl]:
// expression statements at module level pass their value to __repl_print__.
ku_obj_t ku_compile(ku_parse_tree_t *parse_tree, qstr source_file, bool is_repl);
