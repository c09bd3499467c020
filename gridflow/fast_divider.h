// FastDivider: x / d for 32-bit x without a division instruction, for code
// that finds a grid pixel's row from its index many times with one width
// (a division costs tens of cycles, a multiplication a few). With M = 2^64
// / d rounded up, the high word of M * x is the quotient for every 32-bit x
// (d = 1, and compilers without 128-bit integers, divide plainly).
#ifndef LABRIX_GRIDFLOW_FAST_DIVIDER_H
#define LABRIX_GRIDFLOW_FAST_DIVIDER_H

#include <cstdint>

#include "cutengine/flow_graph.h"

struct FastDivider {
    uint64_t m;
    uint32_t d;
    explicit FastDivider(uint32_t divisor) : m(divisor > 1 ? UINT64_MAX / divisor + 1 : 0), d(divisor) {}
    LABRIX_ALWAYS_INLINE uint32_t operator()(uint32_t x) const {
#if defined(__SIZEOF_INT128__)
        if (d > 1) return static_cast<uint32_t>((static_cast<unsigned __int128>(m) * x) >> 64);
#endif
        return x / d;
    }
};

#endif
