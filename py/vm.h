// The bytecode interpreter loop: runs one function activation (a code
// state) until it returns, yields or lets an exception escape.
#pragma once

#include "py/bc.h"
#include "py/runtime.h"

// [code_state] was set up by ku_setup_code_state or left by an earlier
// yield; [inject_exc] is KU_OBJ_VOID or an exception (instance or class)
// raised at the resume point (generator throw). The result lies at
// *code_state->sp for NORMAL and YIELD, in code_state->state[0] for
// EXCEPTION. Never lets an exception escape by non-local return.
ku_vm_return_kind_t ku_execute_bytecode(ku_code_state_t *code_state, ku_obj_t inject_exc);
