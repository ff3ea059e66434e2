// The supervisor's run loop. After the start-up sequence the board runs
// boot.py once, then cycles for ever between the program and the prompt.
// Each run gets a complete interpreter (heap, value stack, qstr pools) taken
// from the port heap and given back afterwards; what must outlive a run (the
// saved traceback, the next-code request) lives on the port heap.
#include <cstring>

#include "extmod/vfs.h"
#include "ports/zephyr-cv/common-hal/_bleio/__init__.h"
#include "ports/zephyr-cv/common-hal/microcontroller/Pin.h"
#include "py/gc.h"
#include "py/kuhal.h"
#include "py/objexcept.h"
#include "py/modsys.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-bindings/os/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/board.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/host_config.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/usb.h"

// Starts zeroed, and a zero size means the board's default in start_ku_maybe.
corvane_host_config_t corvane_host_config;

// Sizes of a run's interpreter memory, unless settings.toml says otherwise.
constexpr size_t DEFAULT_PYSTACK_SIZE = 2048;
constexpr size_t DEFAULT_HEAP_START_SIZE = 8192;
// The smallest first heap block that settings.toml may ask for: a heap of a
// few blocks cannot even hold the interpreter's start-up objects, and one
// that collects before they exist has nothing to stand on.
constexpr int32_t MIN_HEAP_START_SIZE = 1024;
// C stack kept in reserve below the limit that the stack check uses. A
// sanitized host build has much larger frames, so it keeps more.
constexpr size_t CSTACK_RESERVE = kuvio_sanitize ? 64 * 1024 : 1024;
// Blink pattern while waiting: each slot lit for its first 100 ms, then a
// dark pause before the pattern repeats.
constexpr uint32_t BLINK_SLOT_MS = 400;
constexpr uint32_t BLINK_ON_MS = 100;
constexpr uint32_t BLINK_PAUSE_MS = 5000;
constexpr uint32_t BOOT_OUT_REWRITE_DELAY_MS = 1000;

constexpr uint32_t COLOR_OFF = 0x000000;
constexpr uint32_t COLOR_ALL_DONE = 0x003000;  // dim green
constexpr uint32_t COLOR_EXCEPTION = 0x300000; // dim red
constexpr uint32_t COLOR_SAFE_MODE = 0x303000; // dim yellow
constexpr uint32_t COLOR_REPL = 0x303030;      // dim white

static const char line_clear[] = "\x1b[2K\x1b[0G";
constexpr int CHAR_CTRL_C = 3;

static const char *const boot_py_filenames[] = {"boot.py", "boot.txt"};
// The order is the priority: the first name that exists as a file runs, so code.txt hides code.py.
static const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only after all the plain names have failed, and run_code_py prints a warning when one of
// them is run.
static const char *const double_extension_filenames[] = {
    "code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
    "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py",
};

// Lives on the port heap, so it survives the end of the run that set it. run_code_py frees it once
// it no longer applies.
supervisor_next_code_info_t *next_code_configuration;

// The outcome of the latest run. The return code stays valid after clean-up and later picks the
// blink colour, but the exception is an object on the run's heap, so it is set to KU_OBJ_VOID once
// that heap is gone.
static pyexec_result_t _exec_result;
// Set only while a file or the friendly prompt runs; null tells the status text to show the last
// result instead.
static const char *_current_executing_filename;
static char *prev_traceback_string;
static bool _vm_is_running;
// This block and _pystack belong to the port heap. They are held from start_ku_maybe until
// cleanup_after_vm and are null in between.
static void *_heap;
static void *_pystack;
static supervisor_run_reason_t _run_reason;

bool vm_is_running() {
    return _vm_is_running;
}

// May be null. The text is freed when the next traceback is saved, so the pointer must not be kept
// across the end of a run.
const char *supervisor_get_previous_traceback() {
    return prev_traceback_string;
}

void supervisor_set_run_reason(supervisor_run_reason_t run_reason) {
    _run_reason = run_reason;
}

supervisor_run_reason_t supervisor_get_run_reason() {
    return _run_reason;
}

size_t gc_get_max_new_split() {
    // A run given one fixed heap never grows it.
    if (corvane_host_config.heap_fixed) {
        return 0;
    }
    // A new heap area must be one contiguous block, so the largest free one is the limit, not the
    // total.
    return port_heap_get_largest_free_size();
}

// A raise with no handler left ends up here. There is no frame to go back to, so the board
// restarts in safe mode.
void nlr_jump_fail(void *) {
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

// The size comes from settings.toml when it holds an integer of at least
// [min_size] (not in safe mode); a size the port heap cannot give falls back
// to the default.
// Returns null when not even the default fits. A null [key]: the host chose
// the size on its command line, and settings.toml does not override it.
static void *allocate_memory(safe_mode_t safe_mode, const char *key, size_t default_size,
                             int32_t min_size, size_t *size) {
    *size = default_size;
    int32_t value;
    if (key != nullptr && safe_mode == SAFE_MODE_NONE && settings_get_int(key, &value) == SETTINGS_OK &&
        value >= min_size) {
        *size = static_cast<size_t>(value);
    }
    void *block = port_malloc(*size, false);
    if (block == nullptr && *size != default_size) {
        *size = default_size;
        block = port_malloc(default_size, false);
    }
    return block;
}

// Starts a complete interpreter; false when its memory cannot be had.
static bool start_ku_maybe(safe_mode_t safe_mode) {
    // A run from the host may ask for other sizes than the board's.
    size_t pystack_default =
        corvane_host_config.pystack_size ? corvane_host_config.pystack_size : DEFAULT_PYSTACK_SIZE;
    size_t heap_default =
        corvane_host_config.heap_size ? corvane_host_config.heap_size : DEFAULT_HEAP_START_SIZE;

    ku_stack_ctrl_init();
    char *top = reinterpret_cast<char *>(port_stack_get_top());
    char *limit = reinterpret_cast<char *>(port_stack_get_limit());
    ku_stack_set_top(top);
    ku_stack_set_limit(static_cast<size_t>(top - limit) - CSTACK_RESERVE);

    filesystem_flush();
    readline_init0();

    size_t pystack_size;
    _pystack = allocate_memory(safe_mode, corvane_host_config.pystack_size ? nullptr : "CORVY_PYSTACK_SIZE",
                               pystack_default, 1, &pystack_size);
    if (_pystack == nullptr) {
        return false;
    }
    ku_pystack_init(_pystack, static_cast<uint8_t *>(_pystack) + pystack_size);

    size_t heap_size;
    _heap = allocate_memory(safe_mode, corvane_host_config.heap_size ? nullptr : "CORVY_HEAP_START_SIZE",
                            heap_default, MIN_HEAP_START_SIZE, &heap_size);
    if (_heap == nullptr) {
        port_free(_pystack);
        _pystack = nullptr;
        return false;
    }
    gc_init(_heap, static_cast<uint8_t *>(_heap) + heap_size);

    ku_init();
    ku_sys_init_path_and_argv();
    common_hal_os_chdir("/");
    _vm_is_running = true;
    return true;
}

static void start_ku(safe_mode_t safe_mode) {
    // Callers may rely on a running interpreter afterwards. The safe mode requested here is the
    // one in which run_boot_py does not try again.
    if (!start_ku_maybe(safe_mode)) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
}

// A printer that only counts, to size the saved traceback.
static void count_strn(void *data, const char *, size_t len) {
    *static_cast<size_t *>(data) += len;
}

// A printer into a fixed port-heap block that keeps what fits: a __repr__
// may print longer the second time it is asked.
struct bounded_text_t {
    char *buf;
    size_t len;
    size_t cap;
};

static void bounded_strn(void *data, const char *str, size_t len) {
    auto *t = static_cast<bounded_text_t *>(data);
    size_t room = t->cap - t->len;
    size_t n = len < room ? len : room;
    std::memcpy(t->buf + t->len, str, n);
    t->len += n;
}

// The traceback printer never raises, but the __repr__ it may call runs
// Python code: Ctrl-C stops that, and a late Ctrl-C is dropped.
static void save_traceback(ku_obj_t exception) {
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
    if (exception == KU_OBJ_VOID || exception == ku_const_none ||
        exception == KU_STATE_VM(ku_reload_exception)) {
        return;
    }
    port_serial_set_interrupt_char(CHAR_CTRL_C);
    size_t length = 0;
    ku_print_t counter = {&length, count_strn};
    ku_obj_print_exception(&counter, exception);
    auto *text = static_cast<char *>(port_malloc(length + 1, false));
    if (text != nullptr) {
        bounded_text_t bounded = {text, 0, length};
        ku_print_t printer = {&bounded, bounded_strn};
        ku_obj_print_exception(&printer, exception);
        text[bounded.len] = '\0';
        prev_traceback_string = text;
    }
    port_serial_set_interrupt_char(-1);
    KU_STATE_THREAD(ku_pending_exception) = KU_OBJ_VOID;
}

static void record_heap_stats(corvane_heap_stats_t *out) {
    gc_stats_t stats;
    gc_get_stats(&stats);
    out->collections += stats.collections;
    if (stats.peak_live > out->peak_live) {
        out->peak_live = stats.peak_live;
    }
    if (stats.peak_total > out->peak_total) {
        out->peak_total = stats.peak_total;
    }
}

static void cleanup_after_vm(ku_obj_t exception) {
    if (exception != KU_OBJ_MARKER) {
        save_traceback(exception);
    }
    reset_displays();
    bleio_user_reset();
    reset_port();
    reset_board();
    filesystem_flush();
    _vm_is_running = false;

    // Mounts made by the program live on its heap and end with it; the
    // internal root mount, made first, is the last record and stays.
    ku_vfs_mount_t *mount = KU_STATE_VM(vfs_mount_table);
    while (mount != nullptr) {
        if (gc_ptr_on_heap(mount)) {
            ku_vfs_umount_mount(mount);
            mount = KU_STATE_VM(vfs_mount_table);
        } else {
            mount = mount->next;
        }
    }
    ku_vfs_mount_t *last = KU_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    KU_STATE_VM(vfs_cur) = last;

    background_callback_reset();
    ku_deinit();
    qstr_reset();
    if (corvane_host_config.heap_stats != nullptr) {
        record_heap_stats(corvane_host_config.heap_stats);
    }
    gc_deinit();
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;
    reset_all_pins();
    supervisor_workflow_reset();
}

// Runs the first name in the list that is a file and returns false when there is none. The result
// is cleared first, so after false the return code is 0 and run_code_py treats the run as a
// success with nothing to report.
static bool maybe_run_list(const char *const *filenames, size_t n_filenames) {
    _exec_result.return_code = 0;
    _exec_result.exception = KU_OBJ_VOID;
    _exec_result.exception_line = 0;
    _current_executing_filename = nullptr;
    for (size_t i = 0; i < n_filenames; i++) {
        if (ku_vfs_import_stat(filenames[i]) == KU_IMPORT_STAT_FILE) {
            _current_executing_filename = filenames[i];
            break;
        }
    }
    if (_current_executing_filename == nullptr) {
        return false;
    }
    serial_write(line_clear);
    ku_hal_stdout_tx_str(_current_executing_filename);
    serial_write_compressed(KU_ERROR_TEXT(" output:\n"));
    supervisor_status_bar_update();
    pyexec_file(_current_executing_filename, &_exec_result);
    // Cleared before the status bar is redrawn, so that it shows the outcome and not the name.
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void print_code_py_status_message(safe_mode_t safe_mode) {
    serial_write(line_clear);
    if (autoreload_is_enabled()) {
        serial_write_compressed(KU_ERROR_TEXT(
            "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n"));
    } else {
        serial_write_compressed(KU_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(KU_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
    }
}

void supervisor_execution_status() {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
    } else if ((_exec_result.return_code & PYEXEC_RESULT_EXCEPTION) && _exec_result.exception_line > 0 &&
               _exec_result.exception != KU_OBJ_VOID) {
        ku_printf(&ku_plat_print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                  ku_obj_get_type_qstr(_exec_result.exception));
    } else {
        serial_write_compressed(KU_ERROR_TEXT("Done"));
    }
}

// The LED part of the waiting loop: lit for the first 100 ms of each 400 ms
// slot, dark for the rest, then dark until the pattern repeats. Returns the
// time to the next change, 0 when the pattern restarts now.
static uint32_t drive_blink(uint32_t *pattern_start, uint32_t color, uint32_t blink_count, bool *led_active) {
    uint32_t blink_time = BLINK_SLOT_MS * blink_count;
    uint32_t total_time = blink_time + BLINK_PAUSE_MS;
    // Unsigned subtraction stays right when the millisecond counter wraps around.
    uint32_t tick_diff = supervisor_ticks_ms32() - *pattern_start;
    if (tick_diff < blink_time) {
        // With a count of 2 the blinking part lasts 800 ms and the cycle 5800 ms. At 450 ms the
        // offset is 50, so the LED is lit and the next change comes in 50 ms.
        uint32_t offset = tick_diff % BLINK_SLOT_MS;
        bool lit = offset < BLINK_ON_MS;
        // The LED is taken on the first blink only; run_code_py releases it after the wait if
        // led_active was set.
        if (!*led_active) {
            status_led_init();
            *led_active = true;
        }
        new_status_color(lit ? color : COLOR_OFF);
        return lit ? BLINK_ON_MS - offset : BLINK_SLOT_MS - offset;
    }
    if (tick_diff < total_time) {
        if (*led_active) {
            new_status_color(COLOR_OFF);
        }
        return total_time - tick_diff;
    }
    *pattern_start = supervisor_ticks_ms32();
    return 0;
}

// Runs the user's program once, waits with a blinking LED for a reload or a key, then settles
// whether the next-code request stays. Returns true when the caller should run code again without
// showing the prompt.
static bool run_code_py(safe_mode_t safe_mode) {
    bool serial_connected_at_start = serial_connected();
    if (serial_connected_at_start) {
        serial_write("\r\n");
        print_code_py_status_message(safe_mode);
        print_safe_mode_message(safe_mode);
    }
    bool printed_safe_mode_message = serial_connected_at_start;

    bool skip_repl = false;
    bool skip_wait = false;
    uint8_t next_code_options = 0;
    // Starting with this flag keeps a request made during the run that just ended. The request
    // that chose this run had the flag cleared before it started.
    uint8_t next_code_stickiness_situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;

    uint32_t color;
    uint32_t blink_count;
    // Nothing runs in safe mode. The colour comes from the last result, if that was an exception,
    // or else from safe mode itself.
    if (safe_mode != SAFE_MODE_NONE) {
        if (_exec_result.return_code & PYEXEC_RESULT_EXCEPTION) {
            color = COLOR_EXCEPTION;
            blink_count = 2;
        } else {
            color = COLOR_SAFE_MODE;
            blink_count = 3;
        }
    } else {
        filesystem_flush();
        // A reload is already on its way, so a program started now would only be stopped again.
        // The wait begins at once with the colour of the previous result.
        if (autoreload_pending()) {
            // The trigger becomes ready in the waiting loop.
            bool failed = _exec_result.return_code & PYEXEC_RESULT_EXCEPTION;
            color = failed ? COLOR_EXCEPTION : COLOR_ALL_DONE;
            blink_count = failed ? 2 : 1;
        } else {
            start_ku(safe_mode);
            usb_setup_with_vm();
            bool found = false;
            if (next_code_configuration != nullptr) {
                next_code_configuration->options &= ~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
                // Copied now, because the program may replace or drop the request while it runs.
                next_code_options = next_code_configuration->options;
                if (next_code_configuration->filename[0] != '\0') {
                    if (next_code_configuration->working_directory != nullptr) {
                        common_hal_os_chdir(next_code_configuration->working_directory);
                    }
                    const char *const next_list[] = {next_code_configuration->filename};
                    found = maybe_run_list(next_list, 1);
                    if (!found) {
                        serial_write(next_code_configuration->filename);
                        serial_write_compressed(KU_ERROR_TEXT(" not found.\n"));
                    }
                }
            }
            // A requested file that does not exist falls back to the usual names.
            if (!found) {
                found = maybe_run_list(supported_filenames, 4);
                if (!found) {
                    found = maybe_run_list(double_extension_filenames, 8);
                    if (found) {
                        serial_write_compressed(KU_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
                    }
                }
            }
            if ((_exec_result.return_code & PYEXEC_RESULT_RELOAD) &&
                supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
                serial_write_compressed(KU_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
            } else {
                serial_write_compressed(KU_ERROR_TEXT("\nCode done running.\n"));
            }
            _vm_is_running = false;
            // Done before the wait, so the interpreter's memory is free while the board idles. The
            // exception reference is dropped right after, as its heap is gone.
            cleanup_after_vm(_exec_result.exception);
            _exec_result.exception = KU_OBJ_VOID;

            int rc = _exec_result.return_code;
            if (rc & PYEXEC_RESULT_RELOAD) {
                next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                // A programmatic reload restarts at once; an auto-reload waits for quiet.
                skip_repl = skip_wait = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
            } else if (rc == 0) {
                next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
                // With the option set both flags are true: the wait is skipped, the function
                // returns true and corvane_main runs the code again straight away.
                skip_repl = skip_wait = next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
            } else {
                next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
                skip_repl = skip_wait = next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
            }
            if (rc & PYEXEC_RESULT_SYSTEM_EXIT) {
                // sys.exit() goes straight to the prompt.
                skip_wait = true;
                skip_repl = false;
                color = COLOR_ALL_DONE;
                blink_count = 1;
            } else if (rc & PYEXEC_RESULT_EXCEPTION) {
                color = COLOR_EXCEPTION;
                blink_count = 2;
            } else {
                color = COLOR_ALL_DONE;
                blink_count = 1;
            }
        }
    }

    bool led_active = false;
    // Each pass looks for a ready reload, then for a key, prints the prompt line if it is due,
    // updates display and LED, and sleeps until the next change or interrupt.
    if (!skip_wait) {
        uint32_t pattern_start = supervisor_ticks_ms32();
        bool printed_press_any_key = false;
        uint32_t time_to_epaper_refresh = 1;
        for (;;) {
            background_callback_run_all();
            if (autoreload_ready()) {
                next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                autoreload_reset();
                skip_repl = true;
                break;
            }
            // Keys are left unread while a reload is pending, so the reload wins over the prompt.
            if (serial_connected() && serial_bytes_available() > 0 && !autoreload_pending()) {
                char c = serial_read();
                // CTRL-D runs the code again; any other key opens the prompt and is used up by
                // doing so.
                if (c == '\x04') {
                    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                    skip_repl = true;
                } else {
                    skip_repl = false;
                }
                break;
            }
            if (!printed_press_any_key && serial_connected() && !autoreload_pending()) {
                if (!serial_connected_at_start) {
                    print_code_py_status_message(safe_mode);
                }
                if (!printed_safe_mode_message) {
                    print_safe_mode_message(safe_mode);
                    printed_safe_mode_message = true;
                }
                serial_write("\r\n");
                serial_write_compressed(KU_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
                printed_press_any_key = true;
            }
            // Forgetting the connection makes a terminal that attaches later get the status lines
            // and the prompt line again.
            if (!serial_connected()) {
                serial_connected_at_start = false;
                printed_press_any_key = false;
            }
            // The body runs at most once per pass. A zero answer ends the polling for the rest of
            // this wait, which is why the variable starts at 1.
            while (time_to_epaper_refresh != 0 && !autoreload_pending()) {
                time_to_epaper_refresh = maybe_refresh_epaperdisplay();
                if (time_to_epaper_refresh != 0) {
                    break;
                }
            }
            uint32_t time_to_next_change = drive_blink(&pattern_start, color, blink_count, &led_active);
            if (time_to_epaper_refresh > 0 && time_to_epaper_refresh < time_to_next_change) {
                time_to_next_change = time_to_epaper_refresh;
            }
            if (time_to_next_change > 0) {
                // Converts milliseconds to ticks of 1/1024 second and rounds up so as not to wake
                // early: 300 ms is 307.2, so 308 ticks.
                port_interrupt_after_ticks(time_to_next_change * 1024 / 1000 + 1);
                port_idle_until_interrupt();
            }
        }
    }

    bleio_reset();

    // A request stays only when it is sticky for the way this run ended.
    if (next_code_configuration != nullptr &&
        (next_code_configuration->options & next_code_stickiness_situation) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }

    // Releases the LED only if the wait took it.
    if (led_active) {
        new_status_color(COLOR_OFF);
        status_led_deinit();
    }
    return skip_repl;
}

static void write_boot_out(size_t captured_len, const char *captured) {
    // Rewriting the file with the same text would only wear the flash.
    bool same = false;
    char *old = nullptr;
    size_t old_len = 0;
    // The limit is one byte more than the new text, so a longer old file cannot pass for an equal
    // one.
    if (filesystem_read_file_maybe("/boot_out.txt", captured_len + 1, &old, &old_len)) {
        same = old_len == captured_len && std::memcmp(old, captured, captured_len) == 0;
        // The old text came from the interpreter's heap, so this function must be called before
        // cleanup_after_vm.
        m_free(old);
    }
    if (!same) {
        ku_hal_delay_ms(BOOT_OUT_REWRITE_DELAY_MS);
        filesystem_write_file_maybe("/boot_out.txt", captured, captured_len);
        filesystem_flush();
    }
}

static void run_boot_py(safe_mode_t safe_mode) {
    // Starting the interpreter here would run out of memory again and reset the board in a loop.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool run = filesystem_present() && safe_mode == SAFE_MODE_NONE &&
               KU_STATE_VM(vfs_mount_table) != nullptr;
    start_ku(safe_mode);
    usb_set_defaults();
    if (run) {
        // Keeps the status bar's own output from ending up in the captured text.
        supervisor_status_bar_suspend();
        vstr_t capture;
        // The buffer grows on the interpreter's heap, so boot_out.txt has to be written before the
        // clean-up below.
        vstr_init(&capture, BOOT_OUTPUT_MAX);
        // Output is captured from here until the pointer is cleared. It points to a local
        // variable, so it must be null again before this function returns.
        boot_output = &capture;
        fs_user_mount_t *fs = filesystem_corvy();
        filesystem_set_ignore_write_protection(fs, true);

        uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
        common_hal_mcu_processor_get_uid(uid);
        ku_printf(&ku_plat_print, "%s\nBoard ID:%s\n",
                  "Velmora Corvane 10.2.1 on 2026-05-12; nRF5340 DK with nrf5340", "nordic_nrf5340dk");
        ku_printf(&ku_plat_print, "UID:");
        for (uint8_t byte : uid) {
            ku_printf(&ku_plat_print, "%02X", byte);
        }
        ku_printf(&ku_plat_print, "\n");
        port_boot_info();

        // Without a boot file the board details printed above are still captured and written.
        maybe_run_list(boot_py_filenames, 2);
        boot_output = nullptr;
        supervisor_status_bar_resume();
        write_boot_out(capture.len, capture.buf);
        filesystem_set_ignore_write_protection(fs, false);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = KU_OBJ_VOID;
}

// The last guard between a prompt and the reset path: an exception that
// escapes the prompt is printed and ends the phase, and the next phase
// opens the prompt again in a fresh interpreter.
static int run_prompt_guarded(int (*prompt)()) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int exit_code = prompt();
        nlr_pop();
        return exit_code;
    }
    ku_hal_stdout_tx_str("\r\n");
    ku_obj_print_exception(&ku_plat_print, static_cast<ku_obj_t>(nlr.ret_val));
    return 0;
}

static int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_ku(safe_mode);
    usb_setup_with_vm();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        static const char *const repl_py[] = {"repl.py"};
        maybe_run_list(repl_py, 1);
    }
    status_led_init();
    new_status_color(COLOR_REPL);
    status_led_deinit();
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = run_prompt_guarded(pyexec_raw_repl);
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = run_prompt_guarded(pyexec_friendly_repl);
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    cleanup_after_vm(KU_OBJ_MARKER);
    bleio_reset();
    status_led_init();
    new_status_color(COLOR_OFF);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    return exit_code;
}

// Brings the board up in order, runs the boot file, then loops for ever between run_code_py and
// run_repl; it does not return.
int corvane_main() {
    // Messages name interned strings: the build-time pools are usable before
    // any interpreter exists.
    qstr_init();
    set_safe_mode(port_init());
    reset_all_pins();
    // Must come before the first use of port_malloc, which every interpreter start relies on.
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    ku_hal_stdout_tx_str(line_clear);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    stack_init();
    supervisor_status_bar_init();
    // A drive that cannot be mounted leads to safe mode instead of a halt, so the prompt can still
    // be reached.
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_CORVY);
    }
    supervisor_bluetooth_init();
    reset_port();
    reset_board();
    board_init();
    common_hal_displayio_auto_primary_display();
    ku_hal_stdout_tx_str(line_clear);
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    // Runs before supervisor_workflow_start brings USB up, so what the boot file changes about USB
    // is in place when the host first sees the device.
    run_boot_py(get_safe_mode());
    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    // The starting value makes the first pass run the code and not the prompt, and simulate_reset
    // hides the soft reboot message that once.
    int exit_code = PYEXEC_RESULT_SYSTEM_EXIT;
    bool skip_repl = true;
    bool simulate_reset = true;
    for (;;) {
        // Other exit codes lead straight back to the prompt. After a skipped prompt exit_code is
        // unchanged, so the next pass runs the code again.
        if (exit_code & (PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD)) {
            if (!simulate_reset) {
                serial_write_compressed(KU_ERROR_TEXT("soft reboot\n"));
            }
            simulate_reset = false;
            // A client in raw mode gets the prompt back without the program running in between.
            if (pyexec_mode_kind == PYEXEC_MODE_FRIENDLY_REPL) {
                skip_repl = run_code_py(get_safe_mode());
            } else {
                skip_repl = false;
            }
        }
        if (skip_repl) {
            continue;
        }
        exit_code = run_repl(get_safe_mode());
        supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
        skip_repl = false;
    }
}

void supervisor_workflow_start() {
    usb_init();
    serial_init();
    bleio_reset();
}

// Nothing to reset between runs on this build.
void supervisor_workflow_reset() {
}

// Marks all that is reachable from registers, the stack, the interpreter's root pointers and the
// modules that keep heap pointers elsewhere. A holder left out would have its objects reclaimed by
// the final step.
void gc_collect() {
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    // The mount table head and the current qstr chunk with its counts.
    gc_collect_root(reinterpret_cast<void **>(&KU_STATE_VM(vfs_mount_table)), 4);
    port_gc_collect();
    background_callback_gc_collect();
    displayio_gc_collect();
    common_hal_bleio_gc_collect();
    gc_collect_end();
}

// ---------------------------------------------------------------------------
// Runs from the host: one unit in a fresh interpreter, as the run loop runs
// a program, without the supervisor's status lines.

static int exit_status(int rc) {
    if (rc == 0) {
        return 0;
    }
    if (rc & PYEXEC_RESULT_SYSTEM_EXIT) {
        return rc & 0xFF;
    }
    return 1;
}

// On the board's flash the program may write: there is no USB host to
// share the drive with, so the arbitration flags are cleared. Otherwise the
// host mounts its own folder at "/" once the heap exists.
static bool host_start() {
    qstr_init();
    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    serial_early_init();
    // The console is the USB serial port, as on the board.
    usb_init();
    serial_init();
    if (corvane_host_config.run_on_flash) {
        if (!filesystem_init(true, false)) {
            serial_write_compressed(KU_ERROR_TEXT("Unable to mount the flash filesystem.\n"));
            return false;
        }
        filesystem_set_internal_concurrent_write_protection(false);
        filesystem_set_internal_writable_by_usb(false);
    }
    if (!start_ku_maybe(SAFE_MODE_NONE)) {
        serial_write_compressed(KU_ERROR_TEXT("Not enough memory for the interpreter's heap.\n"));
        return false;
    }
    if (!corvane_host_config.run_on_flash && corvane_host_config.mount_root != nullptr) {
        corvane_host_config.mount_root();
    }
    return true;
}

// Runs exactly the given path, without searching for names. A failed start returns 1 like a
// program that failed.
int corvane_run_file(const char *path) {
    if (!host_start()) {
        return 1;
    }
    int rc = pyexec_file(path, &_exec_result);
    // rc is a plain number and outlives the interpreter; the exception is handed over while its
    // heap still exists.
    cleanup_after_vm(_exec_result.exception);
    return exit_status(rc);
}

int corvane_run_code(const char *code) {
    if (!host_start()) {
        return 1;
    }
    // The length comes from strlen, so the code ends at its first zero byte.
    int rc = pyexec_buffer(code, std::strlen(code), 0, &_exec_result);
    cleanup_after_vm(_exec_result.exception);
    return exit_status(rc);
}
