// The board's command line: sizes with suffixes, options in either form,
// the commands, the default flash path, and the errors.
#include <gtest/gtest.h>

#include <vector>

#include "sim/sim.h"

namespace {

// Feeds argument lists to sim::parse_options and checks the options it fills in or the exact error
// text it returns. The helper puts a program name first, then collects pointers into the strings
// and a closing null, which the count leaves out, as main would receive them. The insertion has to
// come before the pointers are taken, because it can move the strings. The list is taken by value,
// so the strings stay alive and writable for the whole call. Some tests parse several times into
// one options object and rely on each parse starting from the defaults.
bool parse(std::vector<std::string> args, sim::options *o, std::string *error) {
    args.insert(args.begin(), "corvane");
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return sim::parse_options((int)args.size(), argv.data(), o, error);
}

TEST(SimOptions, Sizes) {
    // The largest accepted megabyte count is 4095: 4095 * 1048576 = 4293918720 still fits below
    // 4294967295, while 4096M would be exactly 4294967296. The cast in that row keeps the product
    // from being computed in int, where it would overflow.
    struct {
        const char *text;
        bool ok;
        size_t value;
    } cases[] = {
        {"1", true, 1},
        {"4096", true, 4096},
        {"8k", true, 8192},
        {"8K", true, 8192},
        {"2m", true, 2 * 1024 * 1024},
        {"3M", true, 3 * 1024 * 1024},
        {"4095M", true, (size_t)4095 * 1024 * 1024},
        {"4096M", false, 0}, // past a 32-bit size_t
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"0", false, 0},
        {"0k", false, 0},
        {"", false, 0},
        {"k", false, 0},
        {"-1", false, 0},
        {"12kb", false, 0},
        {"1.5k", false, 0},
        {"12g", false, 0},
        {" 12", false, 0},
    };
    for (auto &c : cases) {
        // 777 marks the output as untouched: a refused text must return false and leave the
        // caller's value alone.
        size_t v = 777;
        EXPECT_EQ(sim::parse_size(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 777) << c.text;
    }
}

TEST(SimOptions, DefaultFlashPath) {
    // The data folder wins over the home folder; an empty one counts the same as a null one.
    EXPECT_EQ(sim::default_flash_path("/x/data", "/home/u"), "/x/data/corvane/flash.img");
    EXPECT_EQ(sim::default_flash_path("", "/home/u"), "/home/u/.local/share/corvane/flash.img");
    EXPECT_EQ(sim::default_flash_path(nullptr, "/home/u"),
              "/home/u/.local/share/corvane/flash.img");
}

TEST(SimOptions, NoArgumentsBootsTheBoard) {
    sim::options o;
    std::string error;
    ASSERT_TRUE(parse({}, &o, &error)) << error;
    EXPECT_EQ(o.command, sim::command_kind::boot);
    EXPECT_FALSE(o.pty);
    // With no --heap, heap_fixed is false and the size is 0, so the two together tell "not given"
    // from a size chosen by the user.
    EXPECT_FALSE(o.heap_fixed);
    EXPECT_EQ(o.heap_size, 0u);
    EXPECT_EQ(o.pystack_size, 0u);
    EXPECT_TRUE(o.log_path.empty());
    // Only the ending is compared, since it is common to both forms of the default path, under a
    // data folder or under a home folder.
    EXPECT_TRUE(o.flash_path.ends_with("/corvane/flash.img"));
    EXPECT_EQ(o.usbip_port, 0);
    EXPECT_FALSE(o.data_pty);
}

TEST(SimOptions, DataPtyIsAFlagOfItsOwn) {
    sim::options o;
    std::string error;
    ASSERT_TRUE(parse({"--data-pty"}, &o, &error)) << error;
    EXPECT_TRUE(o.data_pty);
    EXPECT_FALSE(o.pty);
    ASSERT_TRUE(parse({"--pty", "--data-pty", "-c", "1"}, &o, &error)) << error;
    EXPECT_TRUE(o.data_pty);
    EXPECT_TRUE(o.pty);
}

TEST(SimOptions, UsbipPort) {
    sim::options o;
    std::string error;
    // Only the first element names std::pair; it fixes the list's type and the others convert to
    // it. Each port is tried as a separate argument and after an equals sign.
    for (auto [text, port] : {std::pair{"3240", 3240}, {"1", 1}, {"65535", 65535}}) {
        ASSERT_TRUE(parse({"--usbip", text}, &o, &error)) << error;
        EXPECT_EQ(o.usbip_port, port);
        ASSERT_TRUE(parse({std::string("--usbip=") + text}, &o, &error)) << error;
        EXPECT_EQ(o.usbip_port, port);
    }
}

TEST(SimOptions, SyncFolder) {
    sim::options o;
    std::string error;
    ASSERT_TRUE(parse({}, &o, &error)) << error;
    EXPECT_TRUE(o.sync_dir.empty());
    // The folder holds a space to show that a value is taken whole from its argv entry.
    for (auto args : {std::vector<std::string>{"--sync", "my dir"}, {"--sync=my dir"}}) {
        ASSERT_TRUE(parse(args, &o, &error)) << error;
        EXPECT_EQ(o.sync_dir, "my dir");
        EXPECT_EQ(o.command, sim::command_kind::boot);
    }
}

TEST(SimOptions, EveryOptionWithACommand) {
    sim::options o;
    std::string error;
    ASSERT_TRUE(parse({"--pty", "--flash", "/tmp/f.img", "--heap=64k", "--pystack", "2k",
                       "--log=/tmp/l.txt", "--heap-stats", "/tmp/h.json", "run", "prog.py"},
                      &o, &error))
        << error;
    EXPECT_TRUE(o.pty);
    EXPECT_EQ(o.flash_path, "/tmp/f.img");
    EXPECT_EQ(o.heap_size, 65536u);
    EXPECT_TRUE(o.heap_fixed);
    EXPECT_EQ(o.pystack_size, 2048u);
    EXPECT_EQ(o.log_path, "/tmp/l.txt");
    EXPECT_EQ(o.heap_stats_path, "/tmp/h.json");
    EXPECT_EQ(o.command, sim::command_kind::run_file);
    EXPECT_EQ(o.command_arg, "prog.py");

    // The same object is parsed into again: flash_given and pty must go back to false, though the
    // first command line set a flash path and --pty. Here --heap follows the command, so options
    // are accepted on either side of it.
    ASSERT_TRUE(parse({"--log", "-", "-c", "print(1)", "--heap", "1m"}, &o, &error)) << error;
    EXPECT_EQ(o.log_path, "-");
    EXPECT_FALSE(o.flash_given);
    EXPECT_EQ(o.command, sim::command_kind::run_code);
    EXPECT_EQ(o.command_arg, "print(1)");
    EXPECT_EQ(o.heap_size, 1048576u);
    EXPECT_FALSE(o.pty);
}

TEST(SimOptions, Errors) {
    // The messages are compared whole. 1000 is a valid size but below the 1024 minimum, so it gets
    // its own message. A port must be plain digits from 1 to 65535, and even 3240 padded with
    // zeros is refused. The clash of --sync with a command is tested in both orders, so the check
    // cannot depend on which came first.
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--heap"}, "--heap needs a value"},
        {{"--heap", "lots"}, "bad size for --heap: lots"},
        {{"--heap", "1000"}, "--heap must be at least 1K: the interpreter's start-up needs it"},
        {{"--pystack=0"}, "bad size for --pystack: 0"},
        {{"--flash="}, "--flash needs a path"},
        {{"--log="}, "--log needs a path"},
        {{"--heap-stats"}, "--heap-stats needs a value"},
        {{"run"}, "run needs a value"},
        {{"-c", "1", "run", "x.py"}, "only one of run FILE and -c CODE"},
        {{"--pty=1"}, "--pty takes no value"},
        {{"--data-pty=yes"}, "--data-pty takes no value"},
        {{"--usbip"}, "--usbip needs a value"},
        {{"--usbip", "0"}, "bad port for --usbip: 0"},
        {{"--usbip", "65536"}, "bad port for --usbip: 65536"},
        {{"--usbip", "3240x"}, "bad port for --usbip: 3240x"},
        {{"--usbip", "-1"}, "bad port for --usbip: -1"},
        {{"--usbip="}, "bad port for --usbip: "},
        {{"--usbip", "0000003240"}, "bad port for --usbip: 0000003240"},
        {{"--sync"}, "--sync needs a value"},
        {{"--sync="}, "--sync needs a folder"},
        {{"--sync", "d", "-c", "1"}, "--sync mirrors onto a booted board: not with run or -c"},
        {{"run", "x.py", "--sync=d"}, "--sync mirrors onto a booted board: not with run or -c"},
        {{"--sync", "d", "--usbip", "3240"}, "--sync needs the built-in USB host: not with --usbip"},
        {{"--fast"}, "unknown argument: --fast"},
        {{"prog.py"}, "unknown argument: prog.py"},
    };
    for (auto &c : cases) {
        sim::options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, &o, &error)) << c.message;
        EXPECT_EQ(error, c.message);
    }
}

} // namespace
