// Running one unit of source under an exception handler and turning how it
// ended into a run result: 0, SystemExit with its status, the reload
// request, or an exception whose traceback has been printed. The two
// prompts build their units in one string buffer each (or, for raw paste,
// read them straight from the console) and run them the same way.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/kuhal.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "supervisor/port.h"

// Runs source from a file, a buffer or the console and gives back a code made of result flags and
// an exit status. Both prompts collect a unit, hand it to parse_compile_execute with flags that
// name the kind of source, and go on unless SystemExit or a reload comes back. Exceptions raised
// by the unit are caught there, so the prompts see only the code. Ctrl-C becomes an interrupt only
// once the unit is compiled and stops being one when the unit ends. Changing to the other prompt
// sets pyexec_mode_kind and returns 0.
pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;

// Appends a received byte to a unit being collected. A unit too big for
// the heap is not cut short and run: the caller swallows the rest of it and
// reports the MemoryError (returned here; KU_OBJ_VOID when the byte fitted).
static ku_obj_t add_unit_byte(vstr_t *unit, int c) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_add_byte(unit, static_cast<uint8_t>(c));
        nlr_pop();
        return KU_OBJ_VOID;
    }
    return static_cast<ku_obj_t>(nlr.ret_val);
}

// Gives the memory of a unit that filled the heap back for the next one.
static void release_unit(vstr_t *unit) {
    vstr_clear(unit);
    vstr_init(unit, 32);
}

struct exec_source_t {
    const char *text; // a buffer, or a file name with EXEC_SOURCE_FILENAME
    size_t len;
    const ku_reader_t *reader; // the source with EXEC_SOURCE_READER
};

// Lexes, parses and compiles the unit, then runs its module function. A
// file's name becomes the module's __file__; for a file the parse tree is
// collected before the program starts, so the program gets that memory.
static void compile_and_run(const exec_source_t &source, ku_parse_input_kind_t input_kind,
                            unsigned exec_flags) {
    ku_lexer_t *lex;
    if (exec_flags & EXEC_SOURCE_READER) {
        lex = ku_lexer_new(KU_QSTR__0x3c_stdin_0x3e_, *source.reader);
    } else if (exec_flags & EXEC_SOURCE_FILENAME) {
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
    // Comes after compiling because raw paste input is still being read while the unit is parsed,
    // and raw_paste_readbyte has to see Ctrl-C as a byte. With EXEC_NO_INTERRUPT the interrupt
    // character is left as it was.
    if (!(exec_flags & EXEC_NO_INTERRUPT)) {
        port_serial_set_interrupt_char(CHAR_CTRL_C);
    }
    ku_call_function_0(module_fun);
}

// The status of a SystemExit: 0 for None, the low byte of an int that fits
// the machine word; any other value (a larger int too) is printed, as its
// str, and gives 1. A value that fails to print leaves an empty line.
static int exit_status_of(ku_obj_t exc) {
    ku_obj_t value = ku_obj_exception_get_value(exc);
    if (value == ku_const_none || value == ku_const_false) {
        return 0;
    }
    if (value == ku_const_true) {
        return 1;
    }
    if (ku_obj_is_small_int(value)) {
        return static_cast<int>(ku_obj_small_int_value(value) & 0xFF);
    }
    if (ku_obj_is_obj(value) && ku_obj_get_type(value) == &ku_type_int) {
        ku_int_t status;
        if (mpz_as_int_checked(&ku_obj_to_ptr<ku_obj_int_t>(value)->mpz, &status)) {
            return static_cast<int>(status & 0xFF);
        }
    }
    (void)ku_obj_print_whole(&ku_plat_print, value, PRINT_STR);
    ku_print_str(&ku_plat_print, "\n");
    return 1;
}

// Turns the exception that ended a unit into its run result, printing what
// it prints. Printing may run user code (a __repr__, a SystemExit value's
// __str__): Ctrl-C still interrupts that, and nothing it raises gets out.
static int report_exception(ku_obj_t exc, unsigned exec_flags) {
    volatile int ret = PYEXEC_RESULT_EXCEPTION; // read after a raise
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (exec_flags & EXEC_PRINT_EOF) {
            ku_hal_stdout_tx_strn("\x04", 1);
        }
        if (ku_obj_exception_match(exc, &ku_type_SystemExit)) {
            ret = PYEXEC_RESULT_SYSTEM_EXIT | exit_status_of(exc);
        } else if (exc == KU_STATE_VM(ku_reload_exception)) {
            ret = PYEXEC_RESULT_RELOAD;
        } else {
            ku_obj_print_exception(&ku_plat_print, exc);
        }
        nlr_pop();
    }
    port_serial_set_interrupt_char(-1);
    // A Ctrl-C that came too late to stop the printing belongs to nothing.
    if (KU_STATE_THREAD(ku_pending_exception) == KU_STATE_VM(ku_kbd_exception)) {
        KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
    }
    return ret;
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
        ku_obj_t exc = static_cast<ku_obj_t>(nlr.ret_val);
        ret = report_exception(exc, exec_flags);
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
    exec_source_t source = {filename, std::strlen(filename), nullptr};
    return parse_compile_execute(source, KU_PARSE_FILE_INPUT, EXEC_SOURCE_FILENAME, result);
}

// The caller's flags must not include EXEC_SOURCE_READER or EXEC_SOURCE_FILENAME: compile_and_run
// tests those first, and the reader pointer is null here.
int pyexec_buffer(const char *text, size_t len, unsigned exec_flags, pyexec_result_t *result) {
    exec_source_t source = {text, len, nullptr};
    return parse_compile_execute(source, KU_PARSE_FILE_INPUT, exec_flags | EXEC_SOURCE_BUFFER, result);
}

// ---------------------------------------------------------------------------
// The friendly prompt: each unit is the first line plus its continuation
// lines (or a pasted block), run as one statement.

static constexpr const char BANNER[] =
    "Velmora Corvane 10.2.1 on 2026-05-12; nRF5340 DK with nrf5340";

static void print_banner() {
    ku_hal_stdout_tx_str("\r\n");
    ku_hal_stdout_tx_str(BANNER);
    ku_hal_stdout_tx_str("\r\n");
}

// An exception that escaped while input was read (a pending exception
// raised in the console wait) is printed and the prompt goes on.
static void print_input_exception(void *val) {
    ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    ku_hal_stdout_tx_str("\r\n");
    ku_obj_print_exception(&ku_plat_print, static_cast<ku_obj_t>(val));
}

// SINGLE is parsed as one interactive statement and FILE as a whole module, which lets a pasted
// block hold several statements.
enum class unit_t { NONE, SINGLE, FILE };

// Reads the continuation lines; NONE when Ctrl-C abandoned the statement.
static unit_t read_continuation(vstr_t *line) {
    while (ku_repl_continue_with_input(vstr_null_terminated_str(line))) {
        // Added before the read so that it belongs to the fixed part of the line; readline also
        // looks for it when it works out the indent.
        vstr_add_byte(line, '\n');
        int ret;
        for (;;) {
            ret = readline(line, "... ");
            // readline returns these codes only while nothing has been typed, so the buffer is
            // unchanged and the same line can be asked for again.
            if (ret != CHAR_CTRL_A && ret != CHAR_CTRL_B && ret != CHAR_CTRL_E) {
                break;
            }
            ku_hal_stdout_tx_str("\r\n"); // not meaningful inside a statement
        }
        if (ret == CHAR_CTRL_C) {
            ku_hal_stdout_tx_str("\r\n");
            return unit_t::NONE;
        }
        if (ret == CHAR_CTRL_D) {
            break;
        }
    }
    return unit_t::SINGLE;
}

static unit_t read_paste(vstr_t *line) {
    ku_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    ku_obj_t too_big = KU_OBJ_VOID;
    for (;;) {
        int c = ku_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            ku_hal_stdout_tx_str("\r\n");
            if (too_big != KU_OBJ_VOID) {
                release_unit(line);
            }
            return unit_t::NONE;
        }
        if (c == CHAR_CTRL_D) {
            ku_hal_stdout_tx_str("\r\n");
            if (too_big != KU_OBJ_VOID) {
                ku_obj_print_exception(&ku_plat_print, too_big);
                release_unit(line);
                return unit_t::NONE;
            }
            return unit_t::FILE;
        }
        if (too_big == KU_OBJ_VOID) {
            too_big = add_unit_byte(line, c);
        }
        if (c == '\r') {
            ku_hal_stdout_tx_str("\r\n=== ");
        } else {
            char ch = static_cast<char>(c);
            ku_hal_stdout_tx_strn(&ch, 1);
        }
    }
}

// The rest of a unit after its first line, under a handler of its own.
static unit_t read_rest(vstr_t *line, bool paste) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        unit_t kind = paste ? read_paste(line) : read_continuation(line);
        nlr_pop();
        return kind;
    }
    print_input_exception(nlr.ret_val);
    return unit_t::NONE;
}

// The outer loop prints the banner, and the inner one handles one unit per round in the same
// buffer. Each return releases the buffer first. Ctrl-B leaves only the inner loop, which shows
// the banner again.
int pyexec_friendly_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        print_banner();
        for (;;) {
            if (KU_STATE_THREAD(gc_lock_depth) != 0) {
                KU_STATE_THREAD(gc_lock_depth) = 0; // a program left the heap locked
            }
            vstr_reset(&line);
            int ret;
            nlr_buf_t nlr;
            if (nlr_push(&nlr) == 0) {
                ret = readline(&line, ">>> ");
                nlr_pop();
            } else {
                print_input_exception(nlr.ret_val);
                ret = 0;
            }
            if (ret == CHAR_CTRL_A) {
                ku_hal_stdout_tx_str("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            }
            if (ret == CHAR_CTRL_B) {
                ku_hal_stdout_tx_str("\r\n");
                break;
            }
            if (ret == CHAR_CTRL_C) {
                ku_hal_stdout_tx_str("\r\n");
                continue;
            }
            if (ret == CHAR_CTRL_D) {
                ku_hal_stdout_tx_str("\r\n");
                vstr_clear(&line);
                // Ctrl-D on an empty prompt looks to the caller like SystemExit with status 0.
                return PYEXEC_RESULT_SYSTEM_EXIT;
            }
            unit_t kind;
            if (ret == CHAR_CTRL_E) {
                kind = read_rest(&line, true);
            } else if (line.len == 0) {
                continue;
            } else {
                kind = read_rest(&line, false);
            }
            if (kind == unit_t::NONE) {
                continue;
            }
            exec_source_t source = {line.buf, line.len, nullptr};
            ku_parse_input_kind_t input_kind =
                kind == unit_t::FILE ? KU_PARSE_FILE_INPUT : KU_PARSE_SINGLE_INPUT;
            ret = parse_compile_execute(source, input_kind, EXEC_IS_REPL | EXEC_SOURCE_BUFFER,
                                        nullptr);
            if (ret & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) {
                vstr_clear(&line);
                return ret;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The raw prompt. Raw paste streams the source straight from the console
// into the lexer; the host may send one window of bytes per 0x01 it gets.

constexpr uint16_t RAW_PASTE_WINDOW = 128;

struct raw_paste_t {
    uint8_t eof;
    uint16_t window_max;
    uint16_t window_remain;
};

static uintptr_t raw_paste_readbyte(void *data) {
    raw_paste_t *rp = static_cast<raw_paste_t *>(data);
    if (rp->eof) {
        return KU_READER_EOF;
    }
    int c = ku_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        // Set before the jump below, so that raw_paste_close finds the input already ended and
        // does not wait for another end marker.
        rp->eof = 1;
        ku_hal_stdout_tx_strn("\x04", 1);
        if (c == CHAR_CTRL_C) {
            ku_obj_t kbd = KU_STATE_VM(ku_kbd_exception);
            // The interrupt exception is one shared object and could otherwise still carry the
            // frames of an earlier use.
            ku_obj_exception_clear_traceback(kbd);
            nlr_jump(kbd);
        }
        return KU_READER_EOF;
    }
    // window_remain starts at 128, so the 128th source byte brings it to 0, sends the next grant
    // and refills it. End markers return earlier and are not counted.
    if (--rp->window_remain == 0) {
        ku_hal_stdout_tx_strn("\x01", 1);
        rp->window_remain = rp->window_max;
    }
    return static_cast<uint8_t>(c);
}

// After a compile error the rest of the source is still on its way:
// swallow it up to its end marker.
static void raw_paste_close(void *data) {
    raw_paste_t *rp = static_cast<raw_paste_t *>(data);
    if (rp->eof) {
        return;
    }
    rp->eof = 1;
    // Tells the host that reading has ended. What is still arriving must be swallowed, or the raw
    // prompt would take the rest of the source as its next input.
    ku_hal_stdout_tx_strn("\x04", 1);
    for (;;) {
        int c = ku_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            return;
        }
    }
}

static int raw_paste(vstr_t *line) {
    // The caller has checked that the buffer holds Ctrl-E and one more byte, so index 1 exists.
    // For a byte other than A the reply is R and 0x00, and the raw prompt starts a new unit.
    if (line->buf[1] != 'A') {
        ku_hal_stdout_tx_strn("R\x00", 2);
        return 0;
    }
    ku_hal_stdout_tx_strn("R\x01", 2);
    // The first two bytes are RAW_PASTE_WINDOW, 128, in little-endian order and must change with
    // it; 0x01 is the first grant. The explicit length is needed because of the zero byte.
    ku_hal_stdout_tx_strn("\x80\x00\x01", 3);
    raw_paste_t rp = {0, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
    ku_reader_t reader;
    ku_reader_new_readbyte(&reader, &rp, raw_paste_readbyte, raw_paste_close);
    exec_source_t source = {nullptr, 0, &reader};
    return parse_compile_execute(source, KU_PARSE_FILE_INPUT, EXEC_PRINT_EOF | EXEC_SOURCE_READER,
                                 nullptr);
}

int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        ku_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");
        bool restart = false;
        while (!restart) {
            vstr_reset(&line);
            ku_hal_stdout_tx_str(">");
            bool pasted = false;
            int ret = 0;
            ku_obj_t too_big = KU_OBJ_VOID;
            for (;;) {
                int c = ku_hal_stdin_rx_chr();
                if (c == CHAR_CTRL_A) {
                    if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                        ret = raw_paste(&line);
                        pasted = true;
                    } else {
                        restart = true;
                    }
                    break;
                }
                if (c == CHAR_CTRL_B) {
                    ku_hal_stdout_tx_str("\r\n");
                    vstr_clear(&line);
                    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                    return 0;
                }
                if (c == CHAR_CTRL_C) {
                    if (too_big != KU_OBJ_VOID) {
                        release_unit(&line);
                        too_big = KU_OBJ_VOID;
                    }
                    vstr_reset(&line);
                } else if (c == CHAR_CTRL_D) {
                    break;
                } else if (too_big == KU_OBJ_VOID) {
                    too_big = add_unit_byte(&line, c);
                }
            }
            if (restart) {
                break;
            }
            if (!pasted && too_big != KU_OBJ_VOID) {
                // Framed as a unit that failed: no output, then the error.
                ku_hal_stdout_tx_str("OK\x04");
                ku_obj_print_exception(&ku_plat_print, too_big);
                ku_hal_stdout_tx_str("\x04");
                release_unit(&line);
                continue;
            }
            if (!pasted) {
                ku_hal_stdout_tx_str("OK");
                if (line.len == 0) {
                    ku_hal_stdout_tx_str("\r\n");
                    vstr_clear(&line);
                    return PYEXEC_RESULT_SYSTEM_EXIT;
                }
                exec_source_t source = {line.buf, line.len, nullptr};
                ret = parse_compile_execute(source, KU_PARSE_FILE_INPUT,
                                            EXEC_PRINT_EOF | EXEC_SOURCE_BUFFER, nullptr);
            }
            if (ret & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) {
                vstr_clear(&line);
                return ret;
            }
        }
    }
}
