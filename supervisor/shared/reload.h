// Auto-reload: a write from the USB host marks the program for restart, asks
// it to stop, and the run loop restarts it after 750 ms of quiet.
#pragma once

#include <cstdint>

#include "supervisor/shared/run_reason.h"

constexpr uint32_t AUTORELOAD_SUSPEND_REPL = 0x1;
constexpr uint32_t AUTORELOAD_SUSPEND_BLE = 0x2;
constexpr uint32_t AUTORELOAD_SUSPEND_USB = 0x4;
constexpr uint32_t AUTORELOAD_SUSPEND_WEB = 0x8;

// Quiet time after the latest trigger before the program is restarted.
constexpr uint32_t AUTORELOAD_QUIET_MS = 750;

void autoreload_enable();
void autoreload_disable();
bool autoreload_is_enabled();
void autoreload_suspend(uint32_t suspend_reason);
void autoreload_resume(uint32_t suspend_reason);
void autoreload_trigger();
bool autoreload_pending();
bool autoreload_ready();
// Milliseconds until autoreload_ready() may turn true while a reload is
// pending (at least 1), so a waiting loop can sleep exactly that long.
uint32_t autoreload_ms_until_ready();
void autoreload_reset();
void reload_initiate(supervisor_run_reason_t run_reason);
