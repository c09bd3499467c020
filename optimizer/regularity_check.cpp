// The regularity checks of a smoothness table (optimizer/regularity_check.h).
#include "optimizer/regularity_check.h"

#include <cmath>
#include <cstddef>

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

}  // namespace

bool findSwapViolation(const float* table, int32_t labels, int32_t& a, int32_t& b) {
    const size_t L = static_cast<size_t>(labels);
    for (size_t i = 0; i < L; ++i)
        for (size_t j = i + 1; j < L; ++j) {
            if (acceptsTerm(table[i * L + i], table[i * L + j], table[j * L + i], table[j * L + j])) continue;
            a = static_cast<int32_t>(i);
            b = static_cast<int32_t>(j);
            return true;
        }
    return false;
}

bool findExpansionViolation(const float* table, int32_t labels, int32_t& alpha, int32_t& a, int32_t& b) {
    const size_t L = static_cast<size_t>(labels);
    for (size_t al = 0; al < L; ++al) {
        const float* rowAlpha = table + al * L;
        const float A = rowAlpha[al];
        for (size_t i = 0; i < L; ++i) {
            if (i == al) continue;  // p already at alpha: no pair term
            const float* rowI = table + i * L;
            const float C = rowI[al];
            for (size_t j = 0; j < L; ++j) {
                if (j == al) continue;
                if (acceptsTerm(A, rowAlpha[j], C, rowI[j])) continue;
                alpha = static_cast<int32_t>(al);
                a = static_cast<int32_t>(i);
                b = static_cast<int32_t>(j);
                return true;
            }
        }
    }
    return false;
}
