// FastDivider against plain division: divisors at the edges (1, powers of
// two and their neighbours, the largest widths) and random ones, dividends
// at the edges of each quotient and random ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gridflow/fast_divider.h"

TEST(FastDivider, QuotientsEqualPlainDivision) {
    std::mt19937 rng(20261213);
    std::vector<uint32_t> divisors = {1, 2, 3, 7, 63, 64, 65, 450, 4000, 32767, 32768, 65535, 65536,
                                      1000003, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    for (int k = 0; k < 200; ++k) divisors.push_back(1 + rng() % 0xfffffffeu);
    for (uint32_t d : divisors) {
        const FastDivider div(d);
        std::vector<uint32_t> xs = {0, 1, d - 1, d, d + 1, 0x7fffffffu, 0xfffffffeu, 0xffffffffu};
        for (uint32_t q : {1u, 2u, 1000u, 0xffffffffu / d}) {
            const uint64_t x = static_cast<uint64_t>(q) * d;
            if (x <= 0xffffffffu) xs.push_back(static_cast<uint32_t>(x));
            if (x - 1 <= 0xffffffffu) xs.push_back(static_cast<uint32_t>(x - 1));
        }
        for (int k = 0; k < 100; ++k) xs.push_back(rng());
        for (uint32_t x : xs) ASSERT_EQ(div(x), x / d) << x << " / " << d;
    }
}
