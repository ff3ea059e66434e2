// settings.toml on the internal drive (the simulated flash, formatted on
// first use as at first boot): which line a key is found on, how bare and
// quoted values are read, integers and booleans, the fixed buffer's bound,
// the error report on the console (over pipes), and the typed values for
// supervisor.get_setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "ports/zephyr-cv/supervisor/serial.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/state.h"
#include "shared-bindings/os/__init__.h"
#include "sim/sim.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/usb.h"
#include "tests/unit/support/usb_console.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"
#include "tests/unit/support/host_pipe.h"
#include "tests/unit/support/interpreter.h"
#include "tests/unit/support/temp_file.h"

namespace {

constexpr const char *HEAP = "CORVY_HEAP_START_SIZE";

int console_out = -1;
std::string image_path;

// The board with its console on pipes and a freshly formatted drive.
class Board : public ::testing::Environment {
public:
    void SetUp() override {
        // The messages are compressed over the interned strings, which the
        // start-up sequence sets up before any lookup.
        qstr_init();
        usb_test::start_board_console_on_pipes(nullptr, &console_out);
        image_path = temp_path("corvane-settings");
        std::string error;
        ASSERT_TRUE(sim::flash_start(image_path, "", &error)) << error;
        ASSERT_TRUE(filesystem_init(true, false));
    }
    void TearDown() override {
        filesystem_flush();
        unlink(image_path.c_str());
    }
};
const auto *const board = ::testing::AddGlobalTestEnvironment(new Board);

FATFS *volume() {
    return &filesystem_corvy()->fatfs;
}

void write_settings(const std::string &text) {
    FIL f;
    ASSERT_EQ(f_open(volume(), &f, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    UINT written = 0;
    if (!text.empty()) {
        ASSERT_EQ(f_write(&f, text.data(), static_cast<UINT>(text.size()), &written), FR_OK);
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(written, text.size());
}

// What the console received: [n] bytes, or less after a second of silence.
std::string console(size_t n) {
    return host_receive(console_out, n);
}

std::string report(const std::string &key, const std::string &what) {
    return "An error occurred while retrieving '" + key + "':\r\n" + what + "\r\n";
}

// A lookup into a fixed buffer with room to spare: the result, the bytes
// of the value and whether it was quoted.
struct lookup_t {
    settings_err_t result;
    std::string value;
    bool quoted;
};

lookup_t look_up(const char *key) {
    static char buf[256];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof buf, buf);
    lookup_t out{};
    out.result = settings_get_vstr(key, &vstr, &out.quoted);
    out.value.assign(buf, vstr.len);
    return out;
}

// One line holding K's value in each notation, and what the scan makes of
// it. K is the heap size key; "16384" with and without blanks.
struct scan_case {
    const char *text;
    settings_err_t result;
    const char *value; // the bytes, when the result is SETTINGS_OK
    bool quoted;
};

const scan_case scan_cases[] = {
    // The fresh drive's empty file.
    {"", SETTINGS_ERR_NOT_FOUND, "", false},
    {"CORVY_HEAP_START_SIZE=16384\n", SETTINGS_OK, "16384", false},
    {"CORVY_HEAP_START_SIZE = 16384\n", SETTINGS_OK, "16384", false},
    {"    CORVY_HEAP_START_SIZE = 16384\n", SETTINGS_OK, "16384", false},
    {"CORVY_HEAP_START_SIZE = 16384 # the first block\n", SETTINGS_OK, "16384", false},
    {"\tCORVY_HEAP_START_SIZE\t=\t16384\t\n", SETTINGS_OK, "16384", false},
    {"CORVY_HEAP_START_SIZE = 16384", SETTINGS_OK, "16384", false}, // no final line feed
    {"# CORVY_HEAP_START_SIZE = 1\n\nOTHER = 2\nCORVY_HEAP_START_SIZE = 3\n", SETTINGS_OK, "3", false},
    // A longer key, a shorter one, and a key without "=".
    {"CORVY_HEAP_START_SIZE_X = 1\n", SETTINGS_ERR_NOT_FOUND, "", false},
    {"CORVY_HEAP_START_SIZE_X = 1\nCORVY_HEAP_START_SIZE = 2\n", SETTINGS_OK, "2", false},
    {"CORVY_HEAP = 1\n", SETTINGS_ERR_NOT_FOUND, "", false},
    {"CORVY_HEAP_START_SIZE 1\nCORVY_HEAP_START_SIZE\nCORVY_HEAP_START_SIZE = 4\n", SETTINGS_OK, "4",
     false},
    // Only keys before the first table header count.
    {"[table]\nCORVY_HEAP_START_SIZE = 1\n", SETTINGS_ERR_NOT_FOUND, "", false},
    {"A = 1\n  [table]\nCORVY_HEAP_START_SIZE = 1\n", SETTINGS_ERR_NOT_FOUND, "", false},
    {"CORVY_HEAP_START_SIZE = 0\n[table]\nCORVY_HEAP_START_SIZE = 1\n", SETTINGS_OK, "0", false},
    // The first of two lines wins.
    {"CORVY_HEAP_START_SIZE = 1\nCORVY_HEAP_START_SIZE = 2\n", SETTINGS_OK, "1", false},
    // Nothing after "=", or only a comment.
    {"CORVY_HEAP_START_SIZE =\n", SETTINGS_ERR_BAD_VALUE, "", false},
    {"CORVY_HEAP_START_SIZE =   ", SETTINGS_ERR_BAD_VALUE, "", false},
    {"CORVY_HEAP_START_SIZE = # nothing\n", SETTINGS_OK, "", false},
    // Bare values lose trailing spaces, tabs and carriage returns only.
    {"CORVY_HEAP_START_SIZE = a b \t\r\n", SETTINGS_OK, "a b", false},
    {"CORVY_HEAP_START_SIZE = a\v\n", SETTINGS_OK, "a\v", false},
    {"CORVY_HEAP_START_SIZE = 12\r\nX = 1\r\n", SETTINGS_OK, "12", false},
    // Quoted values: what may follow, and what may not.
    {"CORVY_HEAP_START_SIZE = \"text\"\n", SETTINGS_OK, "text", true},
    {"CORVY_HEAP_START_SIZE = \"text\"   # why\n", SETTINGS_OK, "text", true},
    {"CORVY_HEAP_START_SIZE = \"text\"#why", SETTINGS_OK, "text", true},
    {"CORVY_HEAP_START_SIZE = \"text\"\r\n", SETTINGS_OK, "text", true},
    {"CORVY_HEAP_START_SIZE = \"\"\n", SETTINGS_OK, "", true},
    {"CORVY_HEAP_START_SIZE = \"text\" x\n", SETTINGS_ERR_BAD_VALUE, "", true},
    {"CORVY_HEAP_START_SIZE = \"text\"\"\n", SETTINGS_ERR_BAD_VALUE, "", true},
    {"CORVY_HEAP_START_SIZE = \"a # b\"\n", SETTINGS_OK, "a # b", true},
    {"CORVY_HEAP_START_SIZE = \"two\nlines\"\n", SETTINGS_ERR_BAD_VALUE, "", true},
    {"CORVY_HEAP_START_SIZE = \"open", SETTINGS_ERR_BAD_VALUE, "", true},
    // Escapes.
    {"CORVY_HEAP_START_SIZE = \"\\b\\f\\n\\r\\t\\v\"\n", SETTINGS_OK, "\b\f\n\r\t\v", true},
    {"CORVY_HEAP_START_SIZE = \"\\a\\\"\\\\\"\n", SETTINGS_OK, "a\"\\", true},
    {"CORVY_HEAP_START_SIZE = \"caf\\u00E9\"\n", SETTINGS_OK, "caf\xC3\xA9", true},
    {"CORVY_HEAP_START_SIZE = \"\\u0041\\u20ac\"\n", SETTINGS_OK, "A\xE2\x82\xAC", true},
    {"CORVY_HEAP_START_SIZE = \"\\U0001F600\"\n", SETTINGS_OK, "\xF0\x9F\x98\x80", true},
    {"CORVY_HEAP_START_SIZE = \"\\U0010FFFF\"\n", SETTINGS_OK, "\xF4\x8F\xBF\xBF", true},
    {"CORVY_HEAP_START_SIZE = \"\\U00110000\"\n", SETTINGS_ERR_UNICODE, "", true},
    {"CORVY_HEAP_START_SIZE = \"\\UFFFFFFFF\"\n", SETTINGS_ERR_UNICODE, "", true},
    {"CORVY_HEAP_START_SIZE = \"\\u12\"\nX = \"1234\"\n", SETTINGS_ERR_BAD_VALUE, "", true},
    {"CORVY_HEAP_START_SIZE = \"\\u+123\"\n", SETTINGS_ERR_BAD_VALUE, "", true},
    {"CORVY_HEAP_START_SIZE = \"ab\\\n", SETTINGS_ERR_BAD_VALUE, "", true},
};

// A fixed destination's bytes for [c]: exact, and what the failing cases
// left in the buffer is not looked at.
TEST(SettingsScan, EachLineShapeGivesItsResultAndValue) {
    for (const scan_case &c : scan_cases) {
        SCOPED_TRACE(testing::Message() << "file: " << testing::PrintToString(std::string(c.text)));
        write_settings(c.text);
        lookup_t got = look_up(HEAP);
        EXPECT_EQ(got.result, c.result);
        if (c.result == SETTINGS_OK) {
            EXPECT_EQ(got.value, c.value);
            EXPECT_EQ(got.quoted, c.quoted);
        }
    }
}

// The file is the internal drive's own, whatever the volume's current
// folder is and whatever is mounted (or before anything is).
TEST(SettingsScan, TheDrivesRootFileIsReadWhateverIsMounted) {
    write_settings("K = 1\n");
    FIL f;
    ASSERT_EQ(f_open(volume(), &f, "/lib/settings.toml", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_chdir(volume(), "/lib"), FR_OK);
    ku_vfs_mount_t *mounts = KU_STATE_VM(vfs_mount_table);
    KU_STATE_VM(vfs_mount_table) = nullptr;
    lookup_t got = look_up("K");
    KU_STATE_VM(vfs_mount_table) = mounts;
    ASSERT_EQ(f_chdir(volume(), "/"), FR_OK);
    EXPECT_EQ(got.result, SETTINGS_OK);
    EXPECT_EQ(got.value, "1");
}

TEST(SettingsScan, NoFileOrNoDriveIsAnOpenErrorAndSilent) {
    ASSERT_EQ(f_unlink(volume(), "/settings.toml"), FR_OK);
    int32_t value = 7;
    EXPECT_EQ(settings_get_int(HEAP, &value), SETTINGS_ERR_OPEN);
    EXPECT_EQ(look_up(HEAP).result, SETTINGS_ERR_OPEN);

    // A blank flash that may not be formatted: no internal filesystem.
    filesystem_flush();
    std::string blank = temp_path("corvane-blank");
    std::string error;
    ASSERT_TRUE(sim::flash_start(blank, "", &error)) << error;
    ASSERT_FALSE(filesystem_init(false, false));
    ASSERT_EQ(filesystem_corvy(), nullptr);
    EXPECT_EQ(settings_get_int(HEAP, &value), SETTINGS_ERR_OPEN);
    char buf[16];
    EXPECT_EQ(settings_get_str(HEAP, buf, sizeof buf), SETTINGS_ERR_OPEN);
    EXPECT_EQ(value, 7);
    unlink(blank.c_str());

    // Back to the test drive; nothing above was printed, so the next report
    // is the first thing on the console.
    ASSERT_TRUE(sim::flash_start(image_path, "", &error)) << error;
    ASSERT_TRUE(filesystem_init(false, false));
    write_settings("CORVY_HEAP_START_SIZE = x\n");
    EXPECT_EQ(settings_get_int(HEAP, &value), SETTINGS_ERR_BAD_VALUE);
    std::string want = report(HEAP, "Invalid format");
    EXPECT_EQ(console(want.size()), want);
}

// ---------------------------------------------------------------------------
// Integers, through the reporting lookup (without a heap: it allocates
// nothing). The caller's value survives every failure.

struct int_case {
    const char *value;
    settings_err_t result;
    int32_t want;
};

const int_case int_cases[] = {
    {"16384", SETTINGS_OK, 16384},
    {"0x10", SETTINGS_OK, 16},
    {"0X1f", SETTINGS_OK, 31},
    {"010", SETTINGS_OK, 8},
    {"0", SETTINGS_OK, 0},
    {"+5", SETTINGS_OK, 5},
    {"-5", SETTINGS_OK, -5},
    {"-0x10", SETTINGS_OK, -16},
    {"42   ", SETTINGS_OK, 42},
    {"42 # comment", SETTINGS_OK, 42},
    {"2147483647", SETTINGS_OK, INT32_MAX},
    {"2147483648", SETTINGS_OK, INT32_MAX},
    {"-2147483648", SETTINGS_OK, INT32_MIN},
    {"-2147483649", SETTINGS_OK, INT32_MIN},
    {"0xFFFFFFFFFFFF", SETTINGS_OK, INT32_MAX},
    {"-00000000000017", SETTINGS_OK, -15}, // 15 characters: fits
    {"-000000000000017", SETTINGS_ERR_LENGTH, 0},
    {"1_000", SETTINGS_ERR_BAD_VALUE, 0},
    {"\"42\"", SETTINGS_ERR_BAD_VALUE, 0},
    {"08", SETTINGS_ERR_BAD_VALUE, 0},
    {"0x", SETTINGS_ERR_BAD_VALUE, 0},
    {"12 34", SETTINGS_ERR_BAD_VALUE, 0},
    {"+", SETTINGS_ERR_BAD_VALUE, 0},
    {"true", SETTINGS_ERR_BAD_VALUE, 0},
    {"# empty", SETTINGS_ERR_BAD_VALUE, 0},
};

TEST(SettingsInt, NotationsBoundsAndTheReport) {
    for (const int_case &c : int_cases) {
        SCOPED_TRACE(testing::Message() << "value: " << c.value);
        write_settings(std::string("CORVY_HEAP_START_SIZE = ") + c.value + "\n");
        int32_t value = 777;
        EXPECT_EQ(settings_get_int(HEAP, &value), c.result);
        EXPECT_EQ(value, c.result == SETTINGS_OK ? c.want : 777);
        std::string want;
        if (c.result == SETTINGS_ERR_LENGTH) {
            want = report(HEAP, "Internal error");
        } else if (c.result == SETTINGS_ERR_BAD_VALUE) {
            want = report(HEAP, "Invalid format");
        }
        // A success prints nothing: the next report would show behind it.
        if (want.empty()) {
            write_settings("CORVY_HEAP_START_SIZE = ?\n");
            EXPECT_EQ(settings_get_int(HEAP, &value), SETTINGS_ERR_BAD_VALUE);
            want = report(HEAP, "Invalid format");
        }
        EXPECT_EQ(console(want.size()), want);
    }
}

// A missing key is as silent as a missing file.
TEST(SettingsInt, AMissingKeyKeepsTheDefaultSilently) {
    write_settings("CORVY_PYSTACK_SIZE = 4096\n");
    int32_t value = 8192;
    EXPECT_EQ(settings_get_int(HEAP, &value), SETTINGS_ERR_NOT_FOUND);
    EXPECT_EQ(value, 8192);
    EXPECT_EQ(settings_get_int("CORVY_PYSTACK_SIZE", &value), SETTINGS_OK);
    EXPECT_EQ(value, 4096);
    write_settings("CORVY_HEAP_START_SIZE = \"\\U00110000\"\n");
    char buf[16];
    EXPECT_EQ(settings_get_str(HEAP, buf, sizeof buf), SETTINGS_ERR_UNICODE);
    std::string want = report(HEAP, "Invalid unicode escape");
    EXPECT_EQ(console(want.size()), want);
}

// ---------------------------------------------------------------------------
// The fixed buffer: the value and its NUL must fit; what does not is
// counted, never written past the buffer.

TEST(SettingsBuffer, ValueAndTerminatorMustFit) {
    struct buf_case {
        std::string line; // the value as written
        settings_err_t result;
        std::string value; // what the buffer holds, up to its NUL
    };
    const std::string fifteen = "abcdefghijklmno";
    const buf_case cases[] = {
        {fifteen, SETTINGS_OK, fifteen},
        {fifteen + "p", SETTINGS_ERR_LENGTH, ""},
        {fifteen + "   ", SETTINGS_OK, fifteen}, // trailing blanks are not kept
        {"\"" + fifteen + "\"", SETTINGS_OK, fifteen},
        {"\"" + fifteen.substr(0, 13) + "\\u00e9\"", SETTINGS_OK, fifteen.substr(0, 13) + "\xC3\xA9"},
        {"\"" + fifteen.substr(0, 14) + "\\u00e9\"", SETTINGS_ERR_LENGTH, ""},
        {"\"" + fifteen.substr(0, 12) + "\\u20AC\"", SETTINGS_OK, fifteen.substr(0, 12) + "\xE2\x82\xAC"},
        {"\"" + fifteen.substr(0, 13) + "\\u20AC\"", SETTINGS_ERR_LENGTH, ""},
        {std::string(300, 'x'), SETTINGS_ERR_LENGTH, ""},
    };
    for (const buf_case &c : cases) {
        SCOPED_TRACE(c.line);
        write_settings("K = " + c.line + "\n");
        char buf[17];
        std::memset(buf, '#', sizeof buf);
        bool quoted;
        EXPECT_EQ(settings_get_buf_terminated("K", buf, 16, &quoted), c.result);
        EXPECT_EQ(buf[16], '#');
        if (c.result == SETTINGS_OK) {
            EXPECT_EQ(std::string(buf), c.value);
        } else {
            // A cut value: the start of the text, without terminator.
            EXPECT_EQ(std::memchr(buf, '\0', 16), nullptr);
        }
    }
}

TEST(SettingsBuffer, StringLookupWantsQuotes) {
    write_settings("FONT = \"/fonts/big.lvfontbin\"\nBARE = /fonts/big.lvfontbin\n");
    char buf[128];
    EXPECT_EQ(settings_get_str("FONT", buf, sizeof buf), SETTINGS_OK);
    EXPECT_STREQ(buf, "/fonts/big.lvfontbin");
    EXPECT_EQ(settings_get_str("BARE", buf, sizeof buf), SETTINGS_ERR_BAD_VALUE);
    std::string want = report("BARE", "Invalid format");
    EXPECT_EQ(console(want.size()), want);
}

// ---------------------------------------------------------------------------
// Lookups with a growable destination, inside an interpreter.

class SettingsObj : public InterpreterTest<> {};

TEST_F(SettingsObj, TypedValues) {
    struct obj_case {
        const char *value;
        settings_err_t result;
        const char *repr;
    };
    const std::string long_text(100, 'y');
    const std::string long_line = "\"" + long_text + "\"";
    const std::string long_repr = "'" + long_text + "'";
    const obj_case cases[] = {
        {"true", SETTINGS_OK, "True"},
        {"false", SETTINGS_OK, "False"},
        {"\"true\"", SETTINGS_OK, "'true'"},
        {"12", SETTINGS_OK, "12"},
        {"-0x10", SETTINGS_OK, "-16"},
        {"\"caf\\u00e9\"", SETTINGS_OK, "'caf\xC3\xA9'"},
        {"\"\"", SETTINGS_OK, "''"},
        {long_line.c_str(), SETTINGS_OK, long_repr.c_str()},
        {"True", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"hello", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"123456789012345678", SETTINGS_ERR_BAD_VALUE, nullptr}, // too long for a number
        {"# empty", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"\"\\U00110000\"", SETTINGS_ERR_UNICODE, nullptr},
        {"\"open", SETTINGS_ERR_BAD_VALUE, nullptr},
        // Bytes that are not UTF-8 make no str.
        {"\"caf\xE9\"", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"\"\xC3\"", SETTINGS_ERR_BAD_VALUE, nullptr},
        {"\"\xED\xA0\x80\"", SETTINGS_ERR_BAD_VALUE, nullptr}, // a surrogate
    };
    for (const obj_case &c : cases) {
        SCOPED_TRACE(c.value);
        write_settings(std::string("K = ") + c.value + "\n");
        ku_obj_t obj = ku_const_none;
        EXPECT_EQ(settings_get_obj("K", &obj), c.result);
        if (c.result == SETTINGS_OK) {
            EXPECT_EQ(text_of(obj, PRINT_REPR), c.repr);
        }
    }
    write_settings("OTHER = 1\n");
    ku_obj_t obj = ku_const_none;
    EXPECT_EQ(settings_get_obj("K", &obj), SETTINGS_ERR_NOT_FOUND);
}

// Quoting is the caller's business for the raw lookup (os.getenv).
TEST_F(SettingsObj, RawLookupKeepsTheBytesQuotedOrNot) {
    write_settings("A = \"x y\"\nB = 12 \nC = # empty\n");
    const char *const keys[] = {"A", "B", "C"};
    const char *const want[] = {"x y", "12", ""};
    for (int i = 0; i < 3; i++) {
        vstr_t vstr;
        vstr_init(&vstr, 64);
        EXPECT_EQ(settings_get_raw_vstr(keys[i], &vstr), SETTINGS_OK) << keys[i];
        EXPECT_EQ(std::string(vstr.buf, vstr.len), want[i]) << keys[i];
        vstr_clear(&vstr);
    }
}

// os.getenv: the raw text as a str, the default for anything else, and
// never a message.
TEST_F(SettingsObj, GetenvGivesTheTextOrTheDefault) {
    write_settings("Q = \"caf\\u00e9\"\nN = 0x10\nB = true\nE = # empty\nU = \"open\nX = \"\xFF\"\n"
                   "R = a\xFF" "b\nH = 99999999999999999999999999\n[t]\nT = 1\n");
    struct getenv_case {
        const char *key;
        const char *repr;
    };
    const getenv_case cases[] = {
        {"Q", "'caf\xC3\xA9'"}, {"N", "'0x10'"}, {"B", "'true'"},   {"E", "''"},
        {"U", "'dflt'"},         {"X", "'dflt'"}, {"R", "'dflt'"},    {"H", "'99999999999999999999999999'"},
        {"T", "'dflt'"},         {"MISSING", "'dflt'"},
    };
    ku_obj_t dflt = ku_obj_new_str("dflt", 4);
    for (const getenv_case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(text_of(common_hal_os_getenv(c.key, dflt), PRINT_REPR), c.repr);
    }
    // A report made now is the first thing on the console.
    write_settings("CORVY_HEAP_START_SIZE = ?\n");
    int32_t value = 0;
    EXPECT_EQ(settings_get_int(HEAP, &value), SETTINGS_ERR_BAD_VALUE);
    std::string want = report(HEAP, "Invalid format");
    EXPECT_EQ(console(want.size()), want);
}

} // namespace
