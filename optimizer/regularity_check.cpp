// The regularity checks of a smoothness table (optimizer/regularity_check.h).
#include "optimizer/regularity_check.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// The moves' acceptance test of one binary term (A, B, C, D): B + C - A - D
// is not below zero, or below it by no more than the rounding tolerance. A
// sum that is not finite is accepted as the moves do (they refuse it later
// as out of range, not as irregular).
bool acceptsTerm(float A, float B, float C, float D) {
    const float s = (B - A) + (C - D);
    if (s >= 0 || !std::isfinite(s)) return true;
    const float scale = std::fabs(A) + std::fabs(B) + std::fabs(C) + std::fabs(D);
    return -s <= 1e-6f * scale;
}

// Whether some j in 0..L-1 fails acceptsTerm(A, rowAlpha[j], C, rowI[j]):
// the same float operations in the same order, written without branches
// so that the compiler runs several j at once. j = alpha needs no skip: its
// term is (A, A, C, C), whose s is 0, which is accepted. Most rows of a
// regular table have no s below 0 at all, which the first loop shows at
// half the cost of the full test.
bool rowHasViolation(float A, float C, const float* rowAlpha, const float* rowI, size_t L) {
    int negative = 0;
    for (size_t j = 0; j < L; ++j) negative |= static_cast<int>((rowAlpha[j] - A) + (C - rowI[j]) < 0);
    if (!negative) return false;
    int bad = 0;
    for (size_t j = 0; j < L; ++j) {
        const float B = rowAlpha[j];
        const float D = rowI[j];
        const float s = (B - A) + (C - D);
        const float scale = std::fabs(A) + std::fabs(B) + std::fabs(C) + std::fabs(D);
        // s < 0 and finite (s >= -FLT_MAX is false for -inf and NaN), and
        // beyond the tolerance: exactly what acceptsTerm refuses.
        bad |= static_cast<int>(s < 0) & static_cast<int>(s >= -FLT_MAX) & static_cast<int>(-s > 1e-6f * scale);
    }
    return bad != 0;
}

// The first (a, b) in scan order that the expansion move on alpha refuses;
// polls every 256 rows (a row is L terms).
bool firstViolationAt(const float* table, size_t L, size_t al, int32_t& a, int32_t& b, RegularityPoll poll) {
    const float* rowAlpha = table + al * L;
    const float A = rowAlpha[al];
    for (size_t i = 0; i < L; ++i) {
        if (poll && i % 256 == 0) poll();
        if (i == al) continue;  // p already at alpha: no pair term
        const float* rowI = table + i * L;
        const float C = rowI[al];
        if (!rowHasViolation(A, C, rowAlpha, rowI, L)) continue;
        for (size_t j = 0; j < L; ++j) {
            if (j == al || acceptsTerm(A, rowAlpha[j], C, rowI[j])) continue;
            a = static_cast<int32_t>(i);
            b = static_cast<int32_t>(j);
            return true;
        }
    }
    return false;
}

// Whether every entry equals the one up and to the left of it, bit for bit:
// V(a, b) depends on b - a alone.
bool isToeplitz(const float* table, size_t L) {
    for (size_t a = 1; a < L; ++a) {
        if (std::memcmp(table + a * L + 1, table + (a - 1) * L, (L - 1) * sizeof(float)) != 0) return false;
    }
    return true;
}

// A Toeplitz table's expansion check in O(L^2). With V(a, b) = f(b - a),
// the term of alpha and a pair (a, b) is (f(0), f(v), f(u), f(u + v)) with
// u = alpha - a and v = b - alpha: it depends on (u, v) alone, so each (u, v)
// is tested once, with the very floats the full scan would test, instead of
// once for every alpha. (u, v) occurs for alpha from max(0, u, -v) (its
// first alpha) up to min(L-1, L-1+u, L-1-v). The pairs are tested in the
// order of their first alpha, so the test stops at the first alpha that has
// a refused pair, which it returns; -1 when none is refused.
//   first alpha 0: u < 0 < v, every such pair occurs;
//   first alpha k > 0: u = k with v from -k to L-1-k, and v = -k with u
//   from k-(L-1) to k-1 (u, v != 0: a pixel at alpha has no pair term).
int64_t firstToeplitzViolation(const float* table, int64_t L, RegularityPoll poll) {
    // f(d) from the first row (d >= 0) and the last (d <= 0), both read in
    // order: the first column would cost a cache miss per read.
    const float* last = table + (L - 1) * L + (L - 1);
    const auto f = [&](int64_t d) { return d >= 0 ? table[d] : last[d]; };
    const float A = f(0);
    const auto refused = [&](int64_t u, int64_t v) { return !acceptsTerm(A, f(v), f(u), f(u + v)); };
    for (int64_t u = -(L - 1); u < 0; ++u) {
        if (poll) poll();
        for (int64_t v = 1; v <= L - 1; ++v)
            if (refused(u, v)) return 0;
    }
    for (int64_t k = 1; k < L; ++k) {
        if (poll) poll();
        for (int64_t v = -k; v <= L - 1 - k; ++v)
            if (v != 0 && refused(k, v)) return k;
        for (int64_t u = k - (L - 1); u < k; ++u)
            if (u != 0 && refused(u, -k)) return k;
    }
    return -1;
}

}  // namespace

bool findSwapViolation(const float* table, int32_t labels, int32_t& a, int32_t& b, RegularityPoll poll) {
    const size_t L = static_cast<size_t>(labels);
    for (size_t i = 0; i < L; ++i) {
        if (poll) poll();
        for (size_t j = i + 1; j < L; ++j) {
            if (acceptsTerm(table[i * L + i], table[i * L + j], table[j * L + i], table[j * L + j])) continue;
            a = static_cast<int32_t>(i);
            b = static_cast<int32_t>(j);
            return true;
        }
    }
    return false;
}

bool findExpansionViolation(const float* table, int32_t labels, int32_t& alpha, int32_t& a, int32_t& b,
                            RegularityPoll poll) {
    const size_t L = static_cast<size_t>(labels);
    if (L > 1 && isToeplitz(table, L)) {
        const int64_t first = firstToeplitzViolation(table, static_cast<int64_t>(L), poll);
        if (first < 0) return false;
        // Some (a, b) is refused at alpha = first and none before it: the
        // scan of that alpha names the pair the full scan would.
        alpha = static_cast<int32_t>(first);
        return firstViolationAt(table, L, static_cast<size_t>(first), a, b, poll);
    }
    for (size_t al = 0; al < L; ++al) {
        if (!firstViolationAt(table, L, al, a, b, poll)) continue;
        alpha = static_cast<int32_t>(al);
        return true;
    }
    return false;
}
