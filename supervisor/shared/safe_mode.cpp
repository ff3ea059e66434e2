// Safe mode: a degraded start in which user code is not run. A request
// survives a reset in the port's saved word as 0xAD0000AF | (reason << 8).
#include "supervisor/shared/safe_mode.h"

#include <zephyr/sys/printk.h>

#include "py/kuprint.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/compressed_string.h"

// The top 16 bits and the low byte are the signature; the reason sits in bits 8 to 15. Reason 2 is
// stored as 0xAD0002AF.
constexpr uint32_t SAFE_MODE_DATA_GUARD = 0xAD0000AF;
// Leaves out the reason byte, so one comparison with the guard accepts a request whatever its
// reason.
constexpr uint32_t SAFE_MODE_DATA_GUARD_MASK = 0xFFFF00FF;
// The window in which a button press asks for safe mode, and its blink.
constexpr uint64_t SAFE_MODE_WINDOW_MS = 1000;
constexpr uint64_t SAFE_MODE_BLINK_PERIOD_MS = 250;
constexpr uint64_t SAFE_MODE_BLINK_ON_MS = 125;
constexpr uint32_t SAFE_MODE_WAIT_COLOR = 0x303000;

// The reason this run is in safe mode. It lives in ordinary memory; only the saved word carries a
// request across a reset.
static safe_mode_t _safe_mode;

safe_mode_t get_safe_mode() {
    return _safe_mode;
}

void set_safe_mode(safe_mode_t safe_mode) {
    _safe_mode = safe_mode;
}

// Only stores the request; the caller does the reset, and wait_for_safe_mode_reset() picks the
// word up at the next start. The reason must fit in 8 bits, or it would spill into the guard's
// upper half and the word would no longer match.
void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (static_cast<uint32_t>(reason) << 8));
}

// This board has no boot button.
static bool port_boot_button_pressed() {
    return false;
}

// Reads the saved word once, then either honours the request in it or runs the window. During the
// window the word holds a request for SAFE_MODE_USER, so a reset then is found by the next start
// as an ordinary request.
safe_mode_t wait_for_safe_mode_reset() {
    uint32_t reset_state = port_get_saved_word();
    safe_mode_t reason = static_cast<safe_mode_t>((reset_state >> 8) & 0xFF);
    // The guard alone does not prove a request: an honoured one leaves the guard in place with its
    // reason byte cleared.
    if ((reset_state & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && reason != SAFE_MODE_NONE) {
        // A request is honoured once: the next reset boots normally again.
        port_set_saved_word(reset_state & ~0xFF00u);
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;
    // The reset reason is always unknown on this port, so the window is
    // offered at every start-up. Pressing reset during it means safe mode.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    status_led_init();
    uint64_t start = supervisor_ticks_ms64();
    uint64_t diff = 0;
    bool lit = false;
    bool button_pressed = false;
    while (diff < SAFE_MODE_WINDOW_MS) {
        // Lit for the first half of each period: at 300 ms the remainder is 50, so the light is
        // on; at 200 ms it is off.
        bool want_lit = diff % SAFE_MODE_BLINK_PERIOD_MS < SAFE_MODE_BLINK_ON_MS;
        if (want_lit != lit) {
            new_status_color(want_lit ? SAFE_MODE_WAIT_COLOR : 0);
            lit = want_lit;
        }
        if (port_boot_button_pressed()) {
            button_pressed = true;
            break;
        }
        uint64_t phase = diff % SAFE_MODE_BLINK_PERIOD_MS;
        // Sleeps just to the next edge of the blink: a phase of 50 leaves 75 ms until the light
        // goes off, a phase of 200 leaves 50 ms until it comes on.
        uint64_t next_change =
            (phase < SAFE_MODE_BLINK_ON_MS ? SAFE_MODE_BLINK_ON_MS : SAFE_MODE_BLINK_PERIOD_MS) - phase;
        // Converts to ticks of 1/1024 second. The division rounds down, so one is added to avoid
        // waking before the edge: 75 ms gives 76 + 1 = 77 ticks.
        port_interrupt_after_ticks(static_cast<uint32_t>(next_change * 1024 / 1000 + 1));
        port_idle_until_interrupt();
        // Measured from the clock again, not added up, because another interrupt may end the sleep
        // early.
        diff = supervisor_ticks_ms64() - start;
    }
    new_status_color(0);
    status_led_deinit();
    if (button_pressed) {
        return SAFE_MODE_USER;
    }
    // The window passed without a reset, so the earlier word goes back; otherwise the next reset
    // would enter safe mode.
    port_set_saved_word(reset_state);
    return SAFE_MODE_NONE;
}

void reset_into_safe_mode(safe_mode_t reason) {
    // Both reasons must lie above SAFE_MODE_BROWNOUT to stop here. The saved word is left alone,
    // so this second crash asks for nothing at the next start.
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // A crash while already in a crash safe mode: stop rather than loop.
        printk("Already in safe mode\n");
        printk("Reason: %d\n", reason);
        printk("Current safe mode: %d\n", _safe_mode);
        for (;;) {
            port_idle_until_interrupt();
        }
    }
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

// Explanations of the crash reasons, indexed by reason - 2. The two
// reasons in the range that are not crashes have their own messages.
static const ku_rom_error_text_t crash_messages[] = {
    KU_ERROR_TEXT("Failed to write internal flash."),
    KU_ERROR_TEXT("Heap allocation when the interpreter was not running."),
    KU_ERROR_TEXT("Hard fault: memory access or instruction error."),
    KU_ERROR_TEXT("Interrupt error."),
    KU_ERROR_TEXT("Safe mode was asked for by hand."),
    KU_ERROR_TEXT("An exception was raised with no handler."),
    nullptr, // SAFE_MODE_NO_CORVY
    KU_ERROR_TEXT("Not enough memory for the interpreter's heap."),
    nullptr, // SAFE_MODE_PROGRAMMATIC
    KU_ERROR_TEXT("Error in safemode.py."),
    KU_ERROR_TEXT("The RTOS reported a fatal error."),
};
// Ties the table's length to the reason range, here 2 to 12. It checks the count only: the entries
// must still be kept in the order of the reasons.
static_assert(sizeof(crash_messages) / sizeof(crash_messages[0]) ==
              SAFE_MODE_SDK_FATAL_ERROR - SAFE_MODE_FLASH_WRITE_FAIL + 1);

static ku_rom_error_text_t crash_message(safe_mode_t reason) {
    // The range is tested before the subtraction is used as an index. Reason 4 reads entry 2, the
    // hard fault text.
    if (reason < SAFE_MODE_FLASH_WRITE_FAIL || reason > SAFE_MODE_SDK_FATAL_ERROR ||
        crash_messages[reason - SAFE_MODE_FLASH_WRITE_FAIL] == nullptr) {
        return KU_ERROR_TEXT("Unknown reason.");
    }
    return crash_messages[reason - SAFE_MODE_FLASH_WRITE_FAIL];
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(KU_ERROR_TEXT("\nYou are in safe mode because:\n"));
    // Stays null when no case below has a text, which selects the crash report.
    ku_rom_error_text_t message = nullptr;
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            message = KU_ERROR_TEXT("The power dipped. Make sure you are providing enough power.");
            break;
        case SAFE_MODE_NO_CORVY:
            message = KU_ERROR_TEXT("The CORVY drive could not be found or created.");
            break;
        case SAFE_MODE_PROGRAMMATIC:
            message = KU_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            message = KU_ERROR_TEXT("Stack overflow. Increase the stack size.");
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            message = KU_ERROR_TEXT("The USB boot device must be the first interface.");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            message = KU_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            message = KU_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER:
            message = KU_ERROR_TEXT("You pressed the reset button during boot.");
            break;
        case SAFE_MODE_WATCHDOG:
            message = KU_ERROR_TEXT("Internal watchdog timer expired.");
            break;
        default:
            break;
    }
    if (message != nullptr) {
        serial_write_compressed(message);
        serial_write_compressed(KU_ERROR_TEXT("\n"));
    } else {
        serial_write_compressed(KU_ERROR_TEXT("Corvane core code crashed hard. Whoops!\n"));
        serial_write_compressed(crash_message(reason));
        serial_write_compressed(KU_ERROR_TEXT("\n"));
        serial_write_compressed(
            KU_ERROR_TEXT("Please file an issue with your program at https://issues.velmora.example/corvane\n"));
    }
    serial_write_compressed(KU_ERROR_TEXT("\nPress reset to exit safe mode.\n"));
}
