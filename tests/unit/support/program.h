// Small programs compiled and run in a namespace of their own, for tests of
// what the language does: exec returns "" or the "Type: message" raised,
// eval the repr of an expression after some set-up.
#pragma once

#include <string>

#include "py/builtin.h"
#include "py/lexer.h"
#include "py/pystack.h"
#include "tests/unit/support/interpreter.h"

template <size_t HeapBytes = 256 * 1024> class ProgramTest : public InterpreterTest<HeapBytes> {
protected:
    void SetUp() override {
        InterpreterTest<HeapBytes>::SetUp();
        ku_pystack_init(pystack, pystack + sizeof pystack);
        globals = ku_obj_malloc<ku_obj_dict_t>(&ku_type_dict);
        ku_map_init(&globals->map, 4);
    }
    void TearDown() override {
        EXPECT_EQ(ku_pystack_usage(), 0u);
        InterpreterTest<HeapBytes>::TearDown();
    }

    std::string exec(const std::string &src) {
        return raised_text([&] {
            ku_lexer_t *lex =
                ku_lexer_new_from_str_len(qstr_from_str("<test>"), src.data(), src.size(), 0);
            ku_parse_compile_execute(lex, KU_PARSE_FILE_INPUT, globals, globals);
        });
    }
    ku_obj_t get(const char *name) {
        ku_map_elem_t *e =
            ku_map_lookup(&globals->map, ku_obj_new_qstr(qstr_from_str(name)), KU_MAP_LOOKUP);
        return e != nullptr ? e->value : KU_OBJ_VOID;
    }
    std::string eval(const std::string &setup, const std::string &expr) {
        std::string err = exec(setup + "\n_result = " + expr + "\n");
        return err.empty() ? text_of(get("_result"), PRINT_REPR) : err;
    }

    ku_obj_dict_t *globals = nullptr;
    alignas(8) static inline uint8_t pystack[16 * 1024];
};
