// The control socket (--control PATH): the board's outside, for tests and
// users' scripts, as a test rig drives a real board. A Unix stream socket;
// each request is one JSON object on a line, answered by one line
// {"ok": true, ...} or {"ok": false, "error": "..."}; a "watch" request
// turns its connection into a stream of pin events. Several clients may be
// connected at once. The requests are listed in README.md.
#pragma once

#include <string>

namespace sim {

// Opens the socket at [path] (a stale socket file there is replaced), or
// after a reboot takes over the socket and the clients that the process
// before had. False with a message in [error].
bool control_start(const std::string &path, std::string *error);
// The answer to one request line (no line end); "watch" is refused here.
std::string control_answer(const std::string &line);
// Before a reboot: lets the requests in progress end and starts no others.
void control_quiesce();
// Hands the socket and its clients to the next program image.
void control_prepare_exec();
// Removes the socket file.
void control_power_off();
// The next image: tells the watchers that the board has started again
// (their uptime begins anew).
void control_announce_boot(const char *kind);

} // namespace sim
