// The heap figures of a host's runs: the firmware adds each interpreter's
// collections, peak live data and largest heap to one record, written at
// power-off as a JSON line for the benchmarks to read.
#include <cstdio>
#include <string>

#include "sim/sim.h"
#include "supervisor/shared/host_config.h"

namespace sim {

static corvane_heap_stats_t heap_figures;
static std::string heap_stats_path;

corvane_heap_stats_t *heap_stats_start(const std::string &path) {
    heap_stats_path = path;
    heap_figures = {};
    return &heap_figures;
}

void heap_stats_power_off() {
    if (heap_stats_path.empty()) {
        return;
    }
    std::string line = "{\"collections\": " + std::to_string(heap_figures.collections) +
                       ", \"peak_live\": " + std::to_string(heap_figures.peak_live) +
                       ", \"peak_heap\": " + std::to_string(heap_figures.peak_total) + "}\n";
    FILE *f = fopen(heap_stats_path.c_str(), "w");
    bool ok = f != nullptr && fwrite(line.data(), 1, line.size(), f) == line.size();
    if (f != nullptr && fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        fprintf(stderr, "corvane: cannot write the heap figures to %s\n", heap_stats_path.c_str());
    }
}

} // namespace sim
