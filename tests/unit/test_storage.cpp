// storage.remount on the internal drive: the flags that the USB drive reads
// to decide whether the host may write, and the program's own writes, for
// every combination of its two switches; which paths remount accepts; and
// the mount table it leaves for a mount made from C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "py/state.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "sim/sim.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "tests/unit/support/interpreter.h"
#include "tests/unit/support/temp_file.h"

namespace {

class PortEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        port_init();
    }
};
const auto *const port_environment = ::testing::AddGlobalTestEnvironment(new PortEnvironment);

class Remount : public InterpreterTest<> {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        supervisor_flash_release_cache();
        image = temp_path("corvane-storage");
        std::string error;
        ASSERT_TRUE(sim::flash_start(image, "", &error)) << error;
        ASSERT_TRUE(filesystem_init(true, false));
        KU_STATE_VM(cwd_path) = nullptr;
        // As at start-up, with the USB drive having taken the device on
        // the host's first status query.
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
        ASSERT_TRUE(blockdev_lock(filesystem_corvy()));
    }
    void TearDown() override {
        filesystem_flush();
        KU_STATE_VM(vfs_mount_table) = nullptr;
        KU_STATE_VM(vfs_cur) = nullptr;
        unlink(image.c_str());
        InterpreterTest::TearDown();
    }
    static uint16_t flags() {
        return filesystem_corvy()->blockdev.flags;
    }
    static FRESULT program_writes() {
        FIL f;
        FRESULT res = f_open(&filesystem_corvy()->fatfs, &f, "/probe.txt", FA_WRITE | FA_CREATE_ALWAYS);
        if (res == FR_OK) {
            f_close(&f);
            f_unlink(&filesystem_corvy()->fatfs, "/probe.txt");
        }
        return res;
    }
    std::string image;
};

TEST_F(Remount, EachSwitchSetsItsFlagAndTheDriveIsReleased) {
    // Before any remount the host is the writer.
    EXPECT_TRUE(filesystem_is_writable_by_usb(filesystem_corvy()));
    EXPECT_FALSE(filesystem_is_writable_by_python(filesystem_corvy()));
    EXPECT_EQ(program_writes(), FR_WRITE_PROTECTED);

    struct remount_case {
        bool readonly;
        bool disable_protection;
    };
    const remount_case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}, {false, false}};
    for (const remount_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "readonly=" << c.readonly << " disable=" << c.disable_protection);
        if ((flags() & BLOCKDEV_LOCKED) == 0) {
            ASSERT_TRUE(blockdev_lock(filesystem_corvy()));
        }
        EXPECT_EQ(raised_text([&] { common_hal_storage_remount("/", c.readonly, c.disable_protection); }), "");
        // Who may write, from the arbitration rules: the program unless the
        // host is the protected writer, the host unless the program is.
        bool protected_ = !c.disable_protection;
        bool python = !(c.readonly && protected_);
        bool usb = !(protected_ && !c.readonly);
        EXPECT_EQ((flags() & BLOCKDEV_USB_WRITABLE) != 0, c.readonly);
        EXPECT_EQ((flags() & BLOCKDEV_CONCURRENT_WRITE_PROTECTED) != 0, protected_);
        EXPECT_EQ(flags() & BLOCKDEV_LOCKED, 0);
        EXPECT_EQ(filesystem_is_writable_by_python(filesystem_corvy()), python);
        EXPECT_EQ(filesystem_is_writable_by_usb(filesystem_corvy()), usb);
        EXPECT_EQ(program_writes(), python ? FR_OK : FR_WRITE_PROTECTED);
    }
}

TEST_F(Remount, OnlyAMountPointIsAccepted) {
    filesystem_set_internal_ignore_write_protection(true);
    FRESULT made = f_mkdir(&filesystem_corvy()->fatfs, "/lib");
    ASSERT_TRUE(made == FR_OK || made == FR_EXIST) << made;
    filesystem_set_internal_ignore_write_protection(false);
    uint16_t before = flags();
    struct path_case {
        const char *path;
        const char *raised;
    };
    const path_case cases[] = {
        {"/lib", "OSError: [Errno 22] Invalid argument"},
        {"/lib/", "OSError: [Errno 22] Invalid argument"},
        {"/nothing", "OSError: [Errno 22] Invalid argument"},
        {"lib", "OSError: [Errno 22] Invalid argument"},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(raised_text([&] { common_hal_storage_remount(c.path, false, false); }), c.raised);
        EXPECT_EQ(flags(), before);
    }
    // "/" reached through a relative path from a folder is the root mount.
    common_hal_os_chdir("/lib");
    EXPECT_EQ(raised_text([&] { common_hal_storage_remount("..", false, false); }), "");
    EXPECT_EQ(flags() & BLOCKDEV_USB_WRITABLE, 0);
}

// A path that no mount holds, and the root itself, with no mount at all.
TEST_F(Remount, PathsWithoutAMount) {
    KU_STATE_VM(vfs_mount_table) = nullptr;
    KU_STATE_VM(vfs_cur) = nullptr;
    const std::string no_device = "OSError: [Errno 19]";
    using call_t = void (*)();
    const call_t calls[] = {
        [] { common_hal_os_stat("/x"); },   [] { common_hal_os_listdir("/x"); },
        [] { common_hal_os_mkdir("/x"); },  [] { common_hal_os_remove("/x"); },
        [] { common_hal_os_rmdir("x/y"); }, [] { common_hal_os_chdir("/x"); },
        [] { common_hal_os_listdir("/"); }, [] { common_hal_os_statvfs("/"); },
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(raised_text(calls[i]).substr(0, no_device.size()), no_device);
    }
    // The root is a folder whatever is mounted, and the current folder
    // stays where it was after a failed change.
    EXPECT_EQ(raised_text([] { common_hal_os_stat("/"); }), "");
    EXPECT_EQ(text_of(common_hal_os_getcwd(), PRINT_STR), "/");
}

} // namespace
