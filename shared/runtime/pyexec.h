// Executing units of Python source: a file, a buffer or a stream of bytes,
// and the two interactive prompts.
#pragma once

#include "py/obj.h"
#include "py/parse.h"

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
extern pyexec_mode_kind_t pyexec_mode_kind;

// Run result codes: flags that may carry a small value in the low byte.
constexpr int PYEXEC_RESULT_SYSTEM_EXIT = 0x100;
constexpr int PYEXEC_RESULT_EXCEPTION = 0x200;
constexpr int PYEXEC_RESULT_RELOAD = 0x800;

// Longest source name kept in a result, without the terminator.
constexpr size_t PYEXEC_FILENAME_MAX = 32;

struct pyexec_result_t {
    int return_code;
    ku_obj_t exception;
    int exception_line;
    char exception_filename[PYEXEC_FILENAME_MAX + 1];
};

// Execution flags.
constexpr unsigned EXEC_PRINT_EOF = 0x01;
constexpr unsigned EXEC_IS_REPL = 0x04;
constexpr unsigned EXEC_SOURCE_BUFFER = 0x10;
constexpr unsigned EXEC_SOURCE_FILENAME = 0x20;
constexpr unsigned EXEC_SOURCE_READER = 0x40;
constexpr unsigned EXEC_NO_INTERRUPT = 0x80;

int pyexec_file(const char *filename, pyexec_result_t *result);
int pyexec_buffer(const char *source, size_t len, unsigned exec_flags, pyexec_result_t *result);
int pyexec_friendly_repl();
int pyexec_raw_repl();
