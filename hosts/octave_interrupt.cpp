// The Octave host's answer to hostInterruptPending: Octave's SIGINT handler
// raises octave_interrupt_state (and octave_signal_caught) at once, also
// while a MEX function runs. A pending interrupt is consumed here, since the
// caller ends the call with its own error: Octave's error recovery would
// clear both flags anyway (the prompt comes back clean either way, measured
// with Octave 7.3), but clearing them here keeps a try/catch around the
// call from being hit by the same Ctrl-C a second time.
#include "optimizer/host_interrupt.h"

#include <octave/quit.h>

bool hostInterruptPending() {
    if (octave_interrupt_state <= 0) return false;
    octave_interrupt_state = 0;
    octave_signal_caught = 0;
    return true;
}
