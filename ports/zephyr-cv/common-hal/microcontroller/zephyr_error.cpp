// RTOS errors become OSError through this one function; the RTOS console
// gets the error's name, which the exception's bare number does not tell.
#include "ports/zephyr-cv/common-hal/microcontroller/zephyr_error.h"

#include <zephyr/sys/printk.h>

#include <cerrno>

#include "py/runtime.h"

// Looks up a negative errno in a fixed table, prints the name or else the bare number, then
// raises. The cases are negated constants, so a positive errno finds no name.
static const char *error_name(int err) {
    switch (err) {
        case -ENOTSUP:
            return "ENOTSUP";
        case -ENOTCONN:
            return "ENOTCONN";
        case -EISCONN:
            return "EISCONN";
        case -ENETRESET:
            return "ENETRESET";
        case -EADDRNOTAVAIL:
            return "EADDRNOTAVAIL";
        case -EPROTONOSUPPORT:
            return "EPROTONOSUPPORT";
        case -EMSGSIZE:
            return "EMSGSIZE";
        case -EDESTADDRREQ:
            return "EDESTADDRREQ";
        case -EALREADY:
            return "EALREADY";
        case -EADDRINUSE:
            return "EADDRINUSE";
        case -ENOSYS:
            return "ENOSYS";
        case -EINVAL:
            return "EINVAL";
        case -EIO:
            return "EIO";
        default:
            // Null makes the caller print the number instead; -ENODEV, which the encoder's
            // constructor passes, ends here.
            return nullptr;
    }
}

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    const char *name = error_name(err);
    if (name != nullptr) {
        printk("%s\n", name);
    } else {
        printk("Zephyr error %d\n", err);
    }
    // Control does not come back from here, so callers release what they hold first, as the
    // encoder's constructor does with deinit. The sign flips: -EINVAL is raised as EINVAL.
    ku_raise_OSError(-err);
}
