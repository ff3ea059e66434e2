// Stand-in until the prompt issue lands: a plain line reader with echo and
// backspace; history, cursor movement and completion come with that issue.
#include "shared/readline/readline.h"

#include "py/kuhal.h"

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;

void readline_init0() {
}

int readline(vstr_t *line, const char *prompt) {
    ku_hal_stdout_tx_str(prompt);
    size_t start = line->len;
    for (;;) {
        int c = ku_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_A || c == CHAR_CTRL_B || c == CHAR_CTRL_E) {
            if (line->len == start) {
                return c;
            }
        } else if (c == CHAR_CTRL_C) {
            return c;
        } else if (c == CHAR_CTRL_D) {
            if (line->len == start) {
                return c;
            }
        } else if (c == '\r') {
            ku_hal_stdout_tx_str("\r\n");
            return 0;
        } else if (c == 8 || c == 127) {
            if (line->len > start) {
                vstr_cut_tail_bytes(line, 1);
                ku_hal_stdout_tx_str("\b \b");
            }
        } else if (c >= 32) {
            vstr_add_byte(line, static_cast<uint8_t>(c));
            char ch = static_cast<char>(c);
            ku_hal_stdout_tx_strn(&ch, 1);
        }
    }
}
