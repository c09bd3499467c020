// The test host's answer to hostInterruptPending: an interrupt raised at a
// chosen poll (interruptAtPoll), reported once, and a count of every poll,
// so that tests can place an interrupt at each point where the core asks.
#include "optimizer/host_interrupt.h"

#include "host_call.h"

namespace {

long g_polls = 0;
long g_interrupt_at = -1;  // the poll count at which to report; -1: never

}  // namespace

bool hostInterruptPending() {
    testhost::onHostThread("hostInterruptPending");
    ++g_polls;
    if (g_polls != g_interrupt_at) return false;
    g_interrupt_at = -1;
    return true;
}

namespace testhost {

void interruptAtPoll(long n) { g_interrupt_at = n > 0 ? g_polls + n : -1; }

long pollCount() { return g_polls; }

}  // namespace testhost
