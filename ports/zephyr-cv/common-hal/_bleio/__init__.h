// Bluetooth hooks used by the supervisor.
#pragma once

void bleio_reset();
void bleio_user_reset();
void common_hal_bleio_gc_collect();
void supervisor_bluetooth_init();
