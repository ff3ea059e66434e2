// The host process: reads the command line, brings the simulated board up
// and then either boots the firmware (the application entry, which does not
// return while the board runs) or runs one program and exits with its
// status. Standard output is the board's console: nothing else prints there.
#include <cstdio>
#include <string>

#include "sim/sim.h"
#include "sim/usb_sync.h"
#include "supervisor/shared/host_config.h"
#include "supervisor/shared/main.h"

// The firmware's application entry (the port's `main`, renamed by the build).
int zephyr_app_main();

// The host folder that a run without --flash sees as "/".
static std::string host_root;

static void mount_host_root() {
    if (!sim::mount_host_folder(host_root.c_str())) {
        fprintf(stderr, "corvane: cannot mount the folder %s\n", host_root.c_str());
    }
}

// `run FILE` from the host folder: FILE's folder becomes "/" and the program
// is FILE's name in it, so what it imports beside itself (and from lib/
// there) is found. Returns the path to run.
static std::string use_host_folder_of(const std::string &file) {
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        host_root = ".";
        return file;
    }
    host_root = slash == 0 ? "/" : file.substr(0, slash);
    return file.substr(slash + 1);
}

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
    if (!opts.heap_stats_path.empty()) {
        corvane_host_config.heap_stats = sim::heap_stats_start(opts.heap_stats_path);
    }

    sim::boot(argc, argv, opts);
    // A run with --flash runs on the board's own filesystem; without, on the
    // host folder (FILE's, or the current one for -c).
    bool on_host = opts.command != sim::command_kind::boot && !opts.flash_given;
    corvane_host_config.run_on_flash = !on_host && opts.command != sim::command_kind::boot;
    if (on_host) {
        corvane_host_config.mount_root = mount_host_root;
        host_root = ".";
    }
    int status;
    switch (opts.command) {
    case sim::command_kind::run_file: {
        corvane_host_config.plain_newlines = true;
        std::string path = on_host ? use_host_folder_of(opts.command_arg) : opts.command_arg;
        status = corvane_run_file(path.c_str());
        break;
    }
    case sim::command_kind::run_code:
        corvane_host_config.plain_newlines = true;
        status = corvane_run_code(opts.command_arg.c_str());
        break;
    default:
        if (!opts.sync_dir.empty() && !sim::usb_sync::start(opts.sync_dir, &error)) {
            fprintf(stderr, "corvane: --sync: %s\n", error.c_str());
            sim::power_off(2);
        }
        status = zephyr_app_main();
        break;
    }
    sim::power_off(status);
}
