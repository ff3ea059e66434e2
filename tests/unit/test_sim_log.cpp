// printk and the RTOS log: whole lines to the log file, the module's level
// deciding which messages appear, nothing on standard output; where the log
// goes by default and with --log; fatal errors seen even when it goes
// nowhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <zephyr/logging/log.h>
#include <zephyr/sys/printk.h>

#include "sim/kernel_internal.h"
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

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void fatal_text(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sim::log_fatal(fmt, ap);
    va_end(ap);
}

TEST(SimLog, DefaultPathIsBesideTheFlashImageInUse) {
    struct {
        sim::command_kind command;
        const char *flash;
        bool flash_given;
        const char *log;
    } cases[] = {
        {sim::command_kind::boot, "/home/u/.local/share/corvane/flash.img", false,
         "/home/u/.local/share/corvane/corvane.log"},
        {sim::command_kind::boot, "/tmp/b/one.img", true, "/tmp/b/corvane.log"},
        {sim::command_kind::boot, "one.img", true, "corvane.log"},
        {sim::command_kind::boot, "/one.img", true, "/corvane.log"},
        {sim::command_kind::run_file, "/tmp/b/one.img", true, "/tmp/b/corvane.log"},
        {sim::command_kind::run_code, "/tmp/b/one.img", true, "/tmp/b/corvane.log"},
        // A run on the host folder uses no flash image: no log is kept.
        {sim::command_kind::run_file, "/home/u/.local/share/corvane/flash.img", false, ""},
        {sim::command_kind::run_code, "/home/u/.local/share/corvane/flash.img", false, ""},
    };
    for (auto &c : cases) {
        sim::options o;
        o.command = c.command;
        o.flash_path = c.flash;
        o.flash_given = c.flash_given;
        EXPECT_EQ(sim::log_default_path(o), c.log) << c.flash;
    }
}

TEST(SimLog, StartChoosesTheStream) {
    char dir[] = "/tmp/corvane-logdir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    std::string error;

    // The default: beside the image, folders made on the way; a power-on
    // starts the file afresh, a reboot appends.
    sim::options boot;
    boot.flash_path = base + "/data/corvane/flash.img";
    std::string log = base + "/data/corvane/corvane.log";
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(sim::log_start(boot, false, &error)) << error;
        printk("first boot %d\n", round);
    }
    ASSERT_TRUE(sim::log_start(boot, true, &error)) << error;
    printk("after reboot\n");
    EXPECT_EQ(read_file(log), "first boot 1\nafter reboot\n");

    // "-": standard error.
    sim::options dash = boot;
    dash.log_path = "-";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sim::log_start(dash, false, &error)) << error;
    printk("to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");

    // A run without an image: nowhere at all.
    sim::options run;
    run.command = sim::command_kind::run_code;
    run.flash_path = boot.flash_path;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sim::log_start(run, false, &error)) << error;
    printk("lost\n");
    LOG_ERR("lost too");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(log).find("lost"), std::string::npos);

    // A file named by --log that cannot be opened is an error.
    sim::options named = run;
    named.log_path = base + "/no/such/folder/log.txt";
    EXPECT_FALSE(sim::log_start(named, false, &error));
    EXPECT_EQ(error.rfind("cannot open the log file " + named.log_path + ": ", 0), 0u) << error;

    unlink(log.c_str());
    rmdir((base + "/data/corvane").c_str());
    rmdir((base + "/data").c_str());
    rmdir(dir);
}

TEST(SimLog, FatalErrorsReachStandardErrorWhereverTheLogGoes) {
    char path[] = "/tmp/corvane-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(sim::log_open(path, false));
    testing::internal::CaptureStderr();
    fatal_text("stuck in %s", "an interrupt");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sim: fatal: stuck in an interrupt\n");
    EXPECT_EQ(read_file(path), "sim: fatal: stuck in an interrupt\n");
    unlink(path);

    sim::log_discard();
    testing::internal::CaptureStderr();
    fatal_text("no log");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sim: fatal: no log\n");

    // On standard error itself it appears once.
    sim::options dash;
    dash.log_path = "-";
    std::string error;
    ASSERT_TRUE(sim::log_start(dash, false, &error));
    testing::internal::CaptureStderr();
    fatal_text("once");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sim: fatal: once\n");
}

} // namespace
