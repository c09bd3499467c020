// hostInterruptPending: the one question the optimizer asks its host about
// interrupts: has the user pressed Ctrl-C since it was last asked?
//
// No MEX call answers it, so each host build links its own implementation:
// hosts/octave_interrupt.cpp (Octave's interrupt state), hosts/
// matlab_interrupt.cpp (the utility library's utIsInterruptPending) and
// testhost/host_interrupt.cpp (an interrupt raised at a chosen poll).
// Invariant: a pending interrupt is reported once; the call that hears of
// it consumes it and must end the host call (stopIfInterrupted does), so
// the next call starts with none pending. Cheap enough to ask every few
// milliseconds.
#ifndef LABRIX_OPTIMIZER_HOST_INTERRUPT_H
#define LABRIX_OPTIMIZER_HOST_INTERRUPT_H

bool hostInterruptPending();

// Ends the host call with "Labrix:interrupted" when an interrupt is pending;
// returns otherwise. The caller keeps its object consistent at every point
// where it calls this (labels of completed moves only, m_pixel_var all -1).
void stopIfInterrupted();

// Ends the host call with "Labrix:interrupted", for a caller that heard of
// the interrupt from hostInterruptPending itself (and so consumed it) where
// it could not end the call at once: on the host's thread, after the other
// threads of a solve have stopped.
void reportInterrupted();

#endif
