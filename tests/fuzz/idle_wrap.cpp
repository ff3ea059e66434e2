// The board's idle wait, as every fuzz target links it: a wait of at most a
// millisecond. On the board an interrupt (the interrupt character among
// them) ends the wait; here the engine's time limit raises KeyboardInterrupt
// from a signal handler, which cannot wake a kernel wait, so a program that
// sleeps would only end at the hard limit and count as a hang. Waits that
// end early are allowed: every caller looks at the clock again.
#include <unistd.h>

extern "C" void __wrap__Z25port_idle_until_interruptv() {
    usleep(1000);
}
