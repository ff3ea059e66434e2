// The status bar: a one-line summary sent as the terminal title.
#pragma once

void supervisor_status_bar_init();
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_update();
void supervisor_status_bar_suspend();
void supervisor_status_bar_resume();
void supervisor_status_bar_clear();
// Prints the one-word execution state (provided by the run loop).
void supervisor_execution_status();
