// The host process: reads the command line, brings the simulated board up
// and then either boots the firmware (the application entry, which does not
// return while the board runs) or runs one program and exits with its
// status. Standard output is the board's console: nothing else prints there.
#include <cstdio>

#include "sim/sim.h"
#include "supervisor/shared/host_config.h"
#include "supervisor/shared/main.h"

// The firmware's application entry (the port's `main`, renamed by the build).
int zephyr_app_main();

int main(int argc, char **argv) {
    // Static: the host configuration points into it for the whole run.
    static sim::options opts;
    std::string error;
    if (!sim::parse_options(argc, argv, &opts, &error)) {
        fprintf(stderr, "corvane: %s\n%s", error.c_str(), sim::usage_text);
        return 2;
    }
    if (opts.help) {
        fputs(sim::usage_text, stderr);
        return 0;
    }
    corvane_host_config.heap_size = opts.heap_size;
    corvane_host_config.heap_fixed = opts.heap_fixed;
    corvane_host_config.pystack_size = opts.pystack_size;
    corvane_host_config.flash_path = opts.flash_path.c_str();

    sim::boot(argc, argv, opts);
    int status;
    switch (opts.command) {
    case sim::command_kind::run_file:
        sim::use_host_files();
        corvane_host_config.plain_newlines = true;
        status = corvane_run_file(opts.command_arg.c_str());
        break;
    case sim::command_kind::run_code:
        sim::use_host_files();
        corvane_host_config.plain_newlines = true;
        status = corvane_run_code(opts.command_arg.c_str());
        break;
    default:
        status = zephyr_app_main();
        break;
    }
    sim::power_off(status);
}
