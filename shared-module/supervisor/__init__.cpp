// The supervisor module's work: reload requests, the 29-bit clock, the
// next-code request on the port heap, and the display terminal.
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>

#include "supervisor/port.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"

// ticks_ms wraps every 2^29 ms so it stays a small int, and starts 65536 ms
// before its first wrap so programs meet the wrap early, not after six days.
constexpr uint64_t TICKS_PERIOD = uint64_t{1} << 29;
constexpr uint64_t TICKS_OFFSET = TICKS_PERIOD - 0x10000;

void common_hal_supervisor_reload() {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
}

uint32_t common_hal_supervisor_ticks_ms() {
    return static_cast<uint32_t>((supervisor_ticks_ms64() + TICKS_OFFSET) % TICKS_PERIOD);
}

bool common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory,
                                              uint8_t options) {
    supervisor_next_code_info_t *next = nullptr;
    if (options != 0 || filename[0] != '\0') {
        // One block: the record, then the file name and the directory, so
        // that one free releases everything.
        size_t filename_size = std::strlen(filename) + 1;
        size_t directory_size = working_directory != nullptr ? std::strlen(working_directory) + 1 : 0;
        next = static_cast<supervisor_next_code_info_t *>(
            port_malloc(sizeof(supervisor_next_code_info_t) + filename_size + directory_size, false));
        if (next == nullptr) {
            return false;
        }
        next->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
        std::memcpy(next->filename, filename, filename_size);
        next->working_directory = nullptr;
        if (working_directory != nullptr) {
            char *directory = next->filename + filename_size;
            std::memcpy(directory, working_directory, directory_size);
            next->working_directory = directory;
        }
    }
    port_free(next_code_configuration);
    next_code_configuration = next;
    return true;
}

const char *common_hal_supervisor_get_previous_traceback() {
    return supervisor_get_previous_traceback();
}

// Stand-in until the display issue lands: there is no display terminal yet
// to stop and start again, so nothing changes.
void common_hal_supervisor_reset_terminal(uint16_t, uint16_t) {
}
