// The regularity check of a smoothness table, as labrixnew runs it on
// every object with neighbour pairs, against the plain scan of every
// triple (alpha, a, b) with the moves' acceptance test, one term at a time
// (what the check did before it learned the shortcuts). Tables of L labels:
// Potts and truncated linear (Toeplitz: V(a, b) depends on b - a), a metric
// on the line with uneven label values (regular, not Toeplitz: the full
// scan), squared differences (refused at the first violation) and a
// truncated linear table with one entry broken at the far end (Toeplitz,
// refused late). Each case checks that both name the same triple.
//
// Usage: bench_regularity [L ...]   (default 500 1000 2000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "optimizer/regularity_check.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool accepts(float A, float B, float C, float D) {
    const float s = (B - A) + (C - D);
    if (s >= 0 || !std::isfinite(s)) return true;
    const float scale = std::fabs(A) + std::fabs(B) + std::fabs(C) + std::fabs(D);
    return -s <= 1e-6f * scale;
}

// The reference: every triple in scan order, stopping at the first refused.
bool plainScan(const std::vector<float>& t, size_t L, int32_t& alpha, int32_t& a, int32_t& b) {
    for (size_t al = 0; al < L; ++al)
        for (size_t i = 0; i < L; ++i) {
            if (i == al) continue;
            for (size_t j = 0; j < L; ++j) {
                if (j == al || accepts(t[al * L + al], t[al * L + j], t[i * L + al], t[i * L + j])) continue;
                alpha = static_cast<int32_t>(al);
                a = static_cast<int32_t>(i);
                b = static_cast<int32_t>(j);
                return true;
            }
        }
    return false;
}

std::vector<float> table(size_t L, int kind) {
    std::vector<float> t(L * L);
    std::vector<double> x(L);
    double at = 0;
    for (size_t k = 0; k < L; ++k) {
        x[k] = at;
        at += 1.0 + static_cast<double>((k * 7919) % 13) / 8.0;
    }
    for (size_t a = 0; a < L; ++a)
        for (size_t b = 0; b < L; ++b) {
            const double d = std::fabs(static_cast<double>(a) - static_cast<double>(b));
            double v = 0;
            switch (kind) {
                case 0: v = a == b ? 0 : 0.3; break;                      // Potts
                case 1: v = 0.2 * std::min(d, 5.0); break;                // truncated linear
                case 2: v = std::fabs(x[a] - x[b]); break;                // metric on a line
                case 3: v = d * d; break;                                 // squared differences
                default: v = std::min(d, 5.0) + (d == L - 1.0 ? 9 : 0);  // broken at the far end
            }
            t[a * L + b] = static_cast<float>(v);
        }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes = {500, 1000, 2000};
    if (argc > 1) {
        sizes.clear();
        for (int k = 1; k < argc; ++k) sizes.push_back(static_cast<size_t>(std::atol(argv[k])));
    }
    const char* names[] = {"Potts", "truncated linear", "metric on a line", "squared", "broken far end"};
    bool same = true;
    std::printf("%-18s %6s %12s %12s %9s  %s\n", "table", "L", "plain s", "check s", "ratio", "result");
    for (size_t L : sizes) {
        for (int kind = 0; kind < 5; ++kind) {
            const std::vector<float> t = table(L, kind);
            int32_t pa = -1, pi = -1, pj = -1, ca = -1, ci = -1, cj = -1;
            auto start = std::chrono::steady_clock::now();
            const bool plain = plainScan(t, L, pa, pi, pj);
            const double plainSeconds = seconds(start);
            start = std::chrono::steady_clock::now();
            const bool check = findExpansionViolation(t.data(), static_cast<int32_t>(L), ca, ci, cj);
            const double checkSeconds = seconds(start);
            const bool agree = plain == check && (!plain || (pa == ca && pi == ci && pj == cj));
            same = same && agree;
            char result[64];
            if (check) std::snprintf(result, sizeof result, "refused at (%d, %d, %d)", ca, ci, cj);
            else std::snprintf(result, sizeof result, "regular");
            std::printf("%-18s %6zu %12.4f %12.4f %8.1fx  %s%s\n", names[kind], L, plainSeconds, checkSeconds,
                        plainSeconds / std::max(checkSeconds, 1e-9), result, agree ? "" : "  DIFFERS FROM THE PLAIN SCAN");
        }
    }
    return same ? 0 : 1;
}
