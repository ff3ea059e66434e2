// The sys module's state that the run loop sets up.
#pragma once

// sys.path = ["", "/", "/lib"] and sys.argv = [] for a new run.
void ku_sys_init_path_and_argv();
