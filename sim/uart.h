// The board's UART (uart0) as the simulator and the control socket see it.
#pragma once

#include <string>

namespace sim {

// Creates the UART's pseudo-terminal and links its path at [link_path] (an
// existing symbolic link there is replaced); after a warm reboot it takes
// over the pseudo-terminal of the process before. False with a message in
// [error] when that fails.
bool uart_start(const std::string &link_path, std::string *error);
// Bytes for the UART's receiver, as if sent by the far end.
void uart_send(const std::string &bytes);
// What the UART transmitted since the last call (the last 64 KiB at most).
std::string uart_take_transmitted();
// The link given to uart_start, or empty.
std::string uart_link_path();
// Keeps the pseudo-terminal open for the next program image.
void uart_prepare_exec();
// Removes the link.
void uart_power_off();

} // namespace sim
