// --sync DIR: a folder of the user's mirrored onto the board's USB drive, as
// a computer with the drive mounted would do it. The drive is mounted on the
// host side with the firmware's own FAT library, its disk reached through
// the SCSI client (sim/usb_host_msc.h), so every change is a real WRITE(10)
// that the board's mass-storage class, disk layer and auto-reload see.
//
// First every file and folder of DIR is copied (a file whose content on the
// drive is already the same is not written again; files on the drive that
// DIR lacks stay). Then inotify reports each change in DIR; a burst of
// events is collected until it goes quiet, and each path it named is made
// on the drive what it is in DIR now: a whole file written, a folder made
// (with what is in it), or the file or folder removed. The drive is mounted
// afresh for each batch, so what the board itself wrote in between is seen.
//
// While the drive reports write protection (the board's program has the
// filesystem), nothing is written: a message goes to standard error and the
// changes wait, and are copied as soon as the drive is writable again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/usb_host_msc.h"

namespace sim::usb_sync {

// Receives each message of the mirror, one line without its line end.
using message_sink = std::function<void(const std::string &)>;

struct counters {
    unsigned files_written = 0;   // files copied onto the drive
    unsigned files_unchanged = 0; // files whose copy was already the same
    unsigned folders_made = 0;
    unsigned removed = 0; // files and folders removed from the drive
    unsigned skipped = 0; // paths not copied: a link out of DIR, a bad name, ...
    unsigned errors = 0;  // files the drive refused for another reason
};

class mirror {
public:
    explicit mirror(message_sink sink);
    ~mirror();
    mirror(const mirror &) = delete;
    mirror &operator=(const mirror &) = delete;

    // Watches [dir] and everything below it; false with a message in
    // [error] when it is not a folder that can be watched. A full copy is
    // then due.
    bool open(const std::string &dir, std::string *error);
    // The drive to write to, or null while there is none. A new drive
    // makes a full copy due.
    void set_drive(usb_host::msc_client *client);

    // Waits up to [wait] for events, gathers the burst until it has been
    // quiet for the quiet period, and applies what is due (the full copy
    // first). False when something still waits: the drive is
    // write-protected or gone.
    bool step(std::chrono::milliseconds wait);
    // Applies what is due now without waiting for events.
    bool apply_due();
    bool waiting() const;
    // The last transfer found the device gone.
    bool drive_lost() const;

    const counters &count() const;
    void set_quiet_period(std::chrono::milliseconds quiet);

private:
    struct state;
    std::unique_ptr<state> s_;
};

// The --sync thread of the board, a client of the built-in host (started
// by sim::boot): waits for the drive to be configured,
// finds its mass-storage interface, and runs the mirror; again after each
// disconnect. False with a message when [dir] is not a folder.
bool start(const std::string &dir, std::string *error);

} // namespace sim::usb_sync
