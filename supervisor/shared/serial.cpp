// The console multiplexer and the core's console hooks. Output fans out to
// the USB console (and a display console once displays exist); input comes
// from the port's serial. While boot.py runs, output is also captured.
#include "supervisor/shared/serial.h"

#include <cstring>

#include "py/kuhal.h"
#include "py/kuprint.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display_console.h"
#include "supervisor/shared/host_config.h"
#include "supervisor/shared/status_leds.h"

vstr_t *boot_output;

static bool _serial_console_write_disabled;
static bool _serial_display_write_disabled;
static bool _serial_console_early_inited;

void serial_early_init() {
    if (_serial_console_early_inited) {
        return;
    }
    port_serial_early_init();
    _serial_console_early_inited = true;
}

void serial_init() {
    port_serial_init();
}

bool serial_connected() {
    return supervisor_terminal_started() || port_serial_connected();
}

uint32_t serial_bytes_available() {
    return port_serial_bytes_available();
}

char serial_read() {
    if (port_serial_bytes_available() > 0) {
        toggle_rx_led();
        return port_serial_read();
    }
    return static_cast<char>(0xFF);
}

// The display's count is the caller's answer when the display took the
// text: a short write there is what the caller must hear about.
uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t count = length;
    if (!_serial_display_write_disabled && supervisor_terminal_started()) {
        count = supervisor_terminal_write(text, length);
    }
    if (!_serial_console_write_disabled) {
        toggle_tx_led();
        port_serial_write_substring(text, length);
    }
    return count;
}

void serial_write(const char *text) {
    serial_write_substring(text, static_cast<uint32_t>(std::strlen(text)));
}

bool serial_console_write_disable(bool disabled) {
    bool previous = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return previous;
}

bool serial_display_write_disable(bool disabled) {
    bool previous = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return previous;
}

void serial_write_compressed(ku_rom_error_text_t compressed) {
    ku_printf(&ku_sys_stdout_print, "%S", compressed);
}

// boot_out.txt keeps at most BOOT_OUTPUT_MAX bytes of text: the first chunk
// that would pass that is cut, the note and a newline end the capture.
static void capture_boot_output(const char *str, size_t len) {
    static const char truncated[] = "[truncated due to length]";
    size_t limit = BOOT_OUTPUT_MAX - (sizeof(truncated) - 1);
    if (boot_output->len + len <= limit) {
        vstr_add_strn(boot_output, str, len);
        return;
    }
    vstr_add_strn(boot_output, str, limit - boot_output->len);
    vstr_add_strn(boot_output, truncated, sizeof(truncated) - 1);
    vstr_add_byte(boot_output, '\n');
    boot_output = nullptr;
}

void ku_hal_stdout_tx_strn(const char *str, size_t len) {
    if (boot_output != nullptr) {
        capture_boot_output(str, len);
    }
    serial_write_substring(str, static_cast<uint32_t>(len));
}

void ku_hal_stdout_tx_str(const char *str) {
    ku_hal_stdout_tx_strn(str, std::strlen(str));
}

void ku_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    if (corvane_host_config.plain_newlines) {
        ku_hal_stdout_tx_strn(str, len);
        return;
    }
    const char *last = str;
    const char *end = str + len;
    for (const char *p = str; p < end; ++p) {
        if (*p == '\n') {
            if (p > last) {
                ku_hal_stdout_tx_strn(last, static_cast<size_t>(p - last));
            }
            ku_hal_stdout_tx_strn("\r\n", 2);
            last = p + 1;
        }
    }
    if (end > last) {
        ku_hal_stdout_tx_strn(last, static_cast<size_t>(end - last));
    }
}

// A pending exception is raised while waiting: an interrupt character that
// came in just before a program started to read (and so was taken as the
// interrupt, not as a byte) stops the read instead of being lost.
int ku_hal_stdin_rx_chr() {
    while (serial_bytes_available() == 0) {
        background_callback_run_all();
        ku_handle_pending_internal(KU_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        if (serial_bytes_available() > 0) {
            break;
        }
        port_idle_until_interrupt();
    }
    return static_cast<unsigned char>(serial_read());
}
