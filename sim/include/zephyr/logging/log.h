// The RTOS log: LOG_MODULE_REGISTER(name[, level]) gives a file its module,
// and LOG_ERR/LOG_WRN/LOG_INF/LOG_DBG write one line each when the message's
// level is within the module's. Lines go where printk goes (standard error or
// the --log file), never to the board's console.
#pragma once

#define LOG_LEVEL_NONE 0
#define LOG_LEVEL_ERR 1
#define LOG_LEVEL_WRN 2
#define LOG_LEVEL_INF 3
#define LOG_LEVEL_DBG 4

#ifndef CONFIG_LOG_DEFAULT_LEVEL
#define CONFIG_LOG_DEFAULT_LEVEL LOG_LEVEL_INF
#endif

struct sim_log_module {
    const char *name;
    int level;
};

void sim_log_write(const struct sim_log_module *module, int level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#define SIM_LOG_FIRST(first, ...) #first
#define SIM_LOG_SECOND(first, second, ...) second

#define LOG_MODULE_REGISTER(...)                                                    \
    [[maybe_unused]] static const struct sim_log_module sim_log_this_module = {    \
        SIM_LOG_FIRST(__VA_ARGS__, unused),                                        \
        SIM_LOG_SECOND(__VA_ARGS__, CONFIG_LOG_DEFAULT_LEVEL, unused)}
#define LOG_MODULE_DECLARE(...) LOG_MODULE_REGISTER(__VA_ARGS__)

#define SIM_LOG_AT(lvl, fmt, ...)                                                    \
    do {                                                                             \
        if ((lvl) <= sim_log_this_module.level) {                                    \
            sim_log_write(&sim_log_this_module, lvl, fmt __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                            \
    } while (0)

#define LOG_ERR(fmt, ...) SIM_LOG_AT(LOG_LEVEL_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WRN(fmt, ...) SIM_LOG_AT(LOG_LEVEL_WRN, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_INF(fmt, ...) SIM_LOG_AT(LOG_LEVEL_INF, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_DBG(fmt, ...) SIM_LOG_AT(LOG_LEVEL_DBG, fmt __VA_OPT__(, ) __VA_ARGS__)
