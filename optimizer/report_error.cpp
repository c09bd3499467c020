/*
 * Turns failures into host errors that end the call, each under its own identifier: internal
 * errors only when their condition holds, flow failures and interrupts unconditionally.
 */
#include "optimizer/report_error.h"

#include "optimizer/host_interrupt.h"

#include "mex.h"

void reportError(bool condition, const char* message) {
    if (condition) mexErrMsgIdAndTxt("Labrix:internal_error", "\nLumora error: %s\n", message);
}

void reportFlowError(const char* message) { mexErrMsgIdAndTxt("Labrix:maxflow", "%s", message); }

void reportInterrupted() {
    mexErrMsgIdAndTxt("Labrix:interrupted",
                      "Interrupted: the labelling keeps the moves completed so far; the object is still usable");
}

// Used as a poll hook, so it raises the interrupted error only when an interrupt is pending.
void stopIfInterrupted() {
    if (hostInterruptPending()) reportInterrupted();
}
