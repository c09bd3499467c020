// Regularity of a smoothness table for the two moves, checked once when an
// object is built so that a table a move would refuse is reported before any
// move has changed the labelling.
//
// The table is V(a, b) = table[a * L + b], a on the pair's first pixel (the
// energy's orientation). The expansion move on alpha accepts a pair with
// labels (a, b) when V(alpha, alpha) + V(a, b) <= V(alpha, b) + V(a, alpha);
// the swap move on (a, b) when V(a, a) + V(b, b) <= V(a, b) + V(b, a). A
// non-negative per-pair weight scales both sides and changes neither. Both
// checks apply the moves' own tolerance (optimizer/term_builders.h,
// addRegularPair: a shortfall within 1e-6 of the sum of the four magnitudes
// counts as none), computed in the same float arithmetic, so a table is
// reported exactly when some move could refuse one of its pairs. The swap
// condition is the expansion condition with b = alpha's partner on both
// pixels, so a swap violation is also an expansion violation.
//
// Cost: the swap check tests L^2 / 2 pairs, the expansion check L^3
// triples in general, and both stop at the first violation they report.
// When V(a, b) depends on b - a alone (Potts, truncated linear, any
// function of the label difference; compared bit for bit) each of the
// ~4 L^2 distinct terms of the expansion check is tested once, in the
// order of the first alpha it occurs at, and the first refused alpha is
// then scanned as the full check would scan it: the same answer, the same
// triple. Otherwise the rows of the triple scan are tested several terms
// at once, in the same float operations. poll, when given, is called every
// few milliseconds of work at most (an interrupt may end the host call
// there; the checks hold no resources).
#ifndef LABRIX_OPTIMIZER_REGULARITY_CHECK_H
#define LABRIX_OPTIMIZER_REGULARITY_CHECK_H

#include <cstdint>

typedef void (*RegularityPoll)();

// A pair (a, b) for which the swap move is refused; false when there is none.
bool findSwapViolation(const float* table, int32_t labels, int32_t& a, int32_t& b, RegularityPoll poll = nullptr);

// A triple (alpha, a, b) for which the expansion move on alpha is refused,
// the first in the order alpha, a, b; false when there is none.
bool findExpansionViolation(const float* table, int32_t labels, int32_t& alpha, int32_t& a, int32_t& b,
                            RegularityPoll poll = nullptr);

#endif
