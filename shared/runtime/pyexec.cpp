// Running one unit of source under an exception handler and turning how it
// ended into a run result: 0, SystemExit with its status, the reload
// request, or an exception whose traceback has been printed.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/kuhal.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "supervisor/port.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;

struct exec_source_t {
    const char *text; // a buffer, or a file name with EXEC_SOURCE_FILENAME
    size_t len;
};

// Lexes, parses and compiles the unit, then runs its module function. A
// file's name becomes the module's __file__; for a file the parse tree is
// collected before the program starts, so the program gets that memory.
static void compile_and_run(const exec_source_t &source, ku_parse_input_kind_t input_kind,
                            unsigned exec_flags) {
    ku_lexer_t *lex;
    if (exec_flags & EXEC_SOURCE_FILENAME) {
        lex = ku_lexer_new_from_file(qstr_from_str(source.text));
    } else {
        lex = ku_lexer_new_from_str_len(KU_QSTR__0x3c_stdin_0x3e_, source.text, source.len, 0);
    }
    qstr source_name = lex->source_name;
    if (input_kind == KU_PARSE_FILE_INPUT) {
        ku_store_global(KU_QSTR___file__, ku_obj_new_qstr(source_name));
    }
    ku_parse_tree_t parse_tree = ku_parse(lex, input_kind);
    ku_obj_t module_fun = ku_compile(&parse_tree, source_name, (exec_flags & EXEC_IS_REPL) != 0);
    if (input_kind == KU_PARSE_FILE_INPUT) {
        gc_collect();
    }
    if (!(exec_flags & EXEC_NO_INTERRUPT)) {
        port_serial_set_interrupt_char(CHAR_CTRL_C);
    }
    ku_call_function_0(module_fun);
}

static int exit_status_of(ku_obj_t exc) {
    ku_obj_t value = ku_obj_exception_get_value(exc);
    if (value == ku_const_none) {
        return 0;
    }
    ku_int_t status;
    if (ku_obj_get_int_maybe(value, &status)) {
        return status & 0xFF;
    }
    ku_obj_print_helper(&ku_plat_print, value, PRINT_STR);
    ku_print_str(&ku_plat_print, "\n");
    return 1;
}

static int parse_compile_execute(const exec_source_t &source, ku_parse_input_kind_t input_kind,
                                 unsigned exec_flags, pyexec_result_t *result) {
    int ret;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        compile_and_run(source, input_kind, exec_flags);
        port_serial_set_interrupt_char(-1);
        ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        if (exec_flags & EXEC_PRINT_EOF) {
            ku_hal_stdout_tx_strn("\x04", 1);
        }
        if (result != nullptr) {
            result->return_code = 0;
        }
        ret = 0;
    } else {
        port_serial_set_interrupt_char(-1);
        ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (exec_flags & EXEC_PRINT_EOF) {
            ku_hal_stdout_tx_strn("\x04", 1);
        }
        ku_obj_t exc = static_cast<ku_obj_t>(nlr.ret_val);
        if (ku_obj_exception_match(exc, &ku_type_SystemExit)) {
            ret = PYEXEC_RESULT_SYSTEM_EXIT | exit_status_of(exc);
        } else if (exc == KU_STATE_VM(ku_reload_exception)) {
            ret = PYEXEC_RESULT_RELOAD;
        } else {
            ku_obj_print_exception(&ku_plat_print, exc);
            ret = PYEXEC_RESULT_EXCEPTION;
        }
        if (result != nullptr) {
            result->return_code = ret;
            result->exception = exc;
            result->exception_line = -1;
            if (ku_obj_is_exception_instance(exc)) {
                size_t n;
                size_t *values;
                ku_obj_exception_get_traceback(exc, &n, &values);
                if (n > 0) {
                    // The first entry is the innermost frame.
                    result->exception_line = static_cast<int>(values[1]);
                    const char *name = qstr_str(values[0]);
                    std::strncpy(result->exception_filename, name, PYEXEC_FILENAME_MAX);
                    result->exception_filename[PYEXEC_FILENAME_MAX] = '\0';
                }
            }
        }
    }
    if (exec_flags & EXEC_PRINT_EOF) {
        ku_hal_stdout_tx_strn("\x04", 1);
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    exec_source_t source = {filename, std::strlen(filename)};
    return parse_compile_execute(source, KU_PARSE_FILE_INPUT, EXEC_SOURCE_FILENAME, result);
}

int pyexec_buffer(const char *text, size_t len, unsigned exec_flags, pyexec_result_t *result) {
    exec_source_t source = {text, len};
    return parse_compile_execute(source, KU_PARSE_FILE_INPUT, exec_flags | EXEC_SOURCE_BUFFER, result);
}

// Stand-in until the prompt issue lands: the friendly prompt's banner and
// its control keys (Ctrl-A raw prompt, Ctrl-B banner, Ctrl-C abandon the
// line, Ctrl-D soft reboot) over the plain line reader; each line is run as
// a unit. Continuation lines, paste mode and completion come with that issue.
int pyexec_friendly_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    ku_hal_stdout_tx_str("\r\n");
    ku_hal_stdout_tx_str("Velmora Corvane 10.2.1 on 2026-05-12; nRF5340 DK with nrf5340");
    ku_hal_stdout_tx_str("\r\n");
    for (;;) {
        vstr_reset(&line);
        int ret = readline(&line, ">>> ");
        if (ret == CHAR_CTRL_A) {
            ku_hal_stdout_tx_str("\r\n");
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            vstr_clear(&line);
            return 0;
        }
        if (ret == CHAR_CTRL_B) {
            ku_hal_stdout_tx_str("\r\nVelmora Corvane 10.2.1 on 2026-05-12; nRF5340 DK with nrf5340\r\n");
            continue;
        }
        if (ret == CHAR_CTRL_C) {
            ku_hal_stdout_tx_str("\r\n");
            continue;
        }
        if (ret == CHAR_CTRL_D) {
            ku_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            return PYEXEC_RESULT_SYSTEM_EXIT;
        }
        if (ret == CHAR_CTRL_E || line.len == 0) {
            continue;
        }
        exec_source_t source = {line.buf, line.len};
        ret = parse_compile_execute(source, KU_PARSE_SINGLE_INPUT, EXEC_IS_REPL | EXEC_SOURCE_BUFFER,
                                    nullptr);
        if (ret & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// Stand-in until the prompt issue lands: the raw prompt's framing (a block
// ended by Ctrl-D, "OK", output, 0x04, errors, 0x04, ">"), without the
// raw-paste flow control.
int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        ku_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");
        bool restart = false;
        while (!restart) {
            vstr_reset(&line);
            ku_hal_stdout_tx_str(">");
            for (;;) {
                int c = ku_hal_stdin_rx_chr();
                if (c == CHAR_CTRL_A) {
                    restart = true;
                    break;
                }
                if (c == CHAR_CTRL_B) {
                    ku_hal_stdout_tx_str("\r\n");
                    vstr_clear(&line);
                    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                    return 0;
                }
                if (c == CHAR_CTRL_C) {
                    vstr_reset(&line);
                } else if (c == CHAR_CTRL_D) {
                    break;
                } else {
                    vstr_add_byte(&line, static_cast<uint8_t>(c));
                }
            }
            if (restart) {
                break;
            }
            ku_hal_stdout_tx_str("OK");
            if (line.len == 0) {
                ku_hal_stdout_tx_str("\r\n");
                vstr_clear(&line);
                return PYEXEC_RESULT_SYSTEM_EXIT;
            }
            exec_source_t source = {line.buf, line.len};
            int ret = parse_compile_execute(source, KU_PARSE_FILE_INPUT,
                                            EXEC_PRINT_EOF | EXEC_SOURCE_BUFFER, nullptr);
            if (ret & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) {
                vstr_clear(&line);
                return ret;
            }
        }
    }
}
