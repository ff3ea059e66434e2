// printk and the RTOS log: whole lines to the log file, the module's level
// deciding which messages appear, nothing on standard output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <zephyr/logging/log.h>
#include <zephyr/sys/printk.h>

#include "sim/sim.h"

LOG_MODULE_REGISTER(sim_log_test, LOG_LEVEL_WRN);

namespace {

// A second module at the default level (info).
namespace chatty {
LOG_MODULE_REGISTER(chatty_module);
void log_all() {
    LOG_ERR("chatty err");
    LOG_INF("chatty inf %d", 3);
    LOG_DBG("chatty dbg");
}
} // namespace chatty

TEST(SimLog, LinesGoToTheLogFileByLevel) {
    char path[] = "/tmp/corvane-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(sim::log_open(path, false));
    printk("Init heap at %p - %p with size %d\n", (void *)0x1000, (void *)0x2000, 4096);
    LOG_ERR("bad %s", "thing");
    LOG_WRN("careful");
    LOG_INF("not shown at warning level");
    LOG_DBG("nor this");
    chatty::log_all();

    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    unlink(path);
    EXPECT_NE(text.find("Init heap at 0x1000 - 0x2000 with size 4096\n"), std::string::npos);
    EXPECT_NE(text.find("<err> sim_log_test: bad thing\n"), std::string::npos);
    EXPECT_NE(text.find("<wrn> sim_log_test: careful\n"), std::string::npos);
    EXPECT_EQ(text.find("not shown"), std::string::npos);
    EXPECT_EQ(text.find("nor this"), std::string::npos);
    EXPECT_NE(text.find("<err> chatty_module: chatty err\n"), std::string::npos);
    EXPECT_NE(text.find("<inf> chatty_module: chatty inf 3\n"), std::string::npos);
    EXPECT_EQ(text.find("chatty dbg"), std::string::npos);
    // Each log line starts with the uptime stamp; printk adds nothing.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"((^|\n)\[\d\d:\d\d:\d\d\.\d{3},\d{3}\] <err> sim_log_test: bad)")));
    EXPECT_EQ(text.rfind("Init heap", 0), 0u);
}

} // namespace
