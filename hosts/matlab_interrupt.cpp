// The MATLAB host's answer to hostInterruptPending: the utility library
// (libut) exports utIsInterruptPending, undocumented but stable for many
// releases; it reports Ctrl-C and clears the request it reports. Untested
// here (no MATLAB on our machines).
#include "optimizer/host_interrupt.h"

extern "C" bool utIsInterruptPending();

bool hostInterruptPending() { return utIsInterruptPending(); }
