// Grid neighbourhoods: the steps that join a grid pixel to its neighbours,
// and the walk over a grid's pixels and pairs that every grid operation
// shares (energy, moves, kept flows, the change log).
//
// A grid is X by Y by Z pixels (Z = 1 for a 2-D grid); pixel (x, y, z) has
// index x + X * (y + Y * z). A neighbourhood is a list of K forward steps
// (dx, dy, dz): those whose last nonzero coordinate is positive, so a step
// always leads to a larger index. Pair k of pixel p joins p (its first
// pixel, the smaller index) to p + delta(k), where delta(k) = dx + X * (dy +
// Y * dz), when that pixel lies inside the grid. The face steps come first,
// in the order x, y, z; then the edge diagonals (two nonzero coordinates)
// of the xy, xz and yz planes; then the corner diagonals:
//   4  (2-D): (1,0) (0,1)
//   8  (2-D): (1,0) (0,1) (1,1) (-1,1)
//   6  (3-D): (1,0,0) (0,1,0) (0,0,1)
//   18 (3-D): the 6, then (1,1,0) (-1,1,0) (1,0,1) (-1,0,1) (0,1,1) (0,-1,1)
//   26 (3-D): the 18, then (1,1,1) (-1,1,1) (1,-1,1) (-1,-1,1)
// A pair's default weight is 1 for a face step, 1/sqrt(2) for an edge
// diagonal and 1/sqrt(3) for a corner diagonal, each rounded to single.
//
// The steps are compile-time constants (one type per neighbourhood), so a
// walk's bound tests and weights fold away per step: the four-connected
// walk compiles to the tests a hand-written one would make.
#ifndef LABRIX_GRIDFLOW_GRID_NEIGHBOURHOOD_H
#define LABRIX_GRIDFLOW_GRID_NEIGHBOURHOOD_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "cutengine/flow_graph.h"
#include "gridflow/fast_divider.h"

struct GridStep {
    int dx, dy, dz;
};

constexpr int stepNonzeros(GridStep s) { return (s.dx != 0) + (s.dy != 0) + (s.dz != 0); }

constexpr EnergyValue stepWeight(GridStep s) {
    return stepNonzeros(s) == 1 ? 1.0f : stepNonzeros(s) == 2 ? 0.70710678118654752f : 0.57735026918962576f;
}

struct Connectivity4 {
    static constexpr int K = 2;
    static constexpr bool kVolume = false;
    static constexpr GridStep steps[K] = {{1, 0, 0}, {0, 1, 0}};
};

struct Connectivity8 {
    static constexpr int K = 4;
    static constexpr bool kVolume = false;
    static constexpr GridStep steps[K] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {-1, 1, 0}};
};

struct Connectivity6 {
    static constexpr int K = 3;
    static constexpr bool kVolume = true;
    static constexpr GridStep steps[K] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

struct Connectivity18 {
    static constexpr int K = 9;
    static constexpr bool kVolume = true;
    static constexpr GridStep steps[K] = {{1, 0, 0},  {0, 1, 0}, {0, 0, 1},  {1, 1, 0}, {-1, 1, 0},
                                          {1, 0, 1},  {-1, 0, 1}, {0, 1, 1}, {0, -1, 1}};
};

struct Connectivity26 {
    static constexpr int K = 13;
    static constexpr bool kVolume = true;
    static constexpr GridStep steps[K] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1},  {1, 1, 0},  {-1, 1, 0},
                                          {1, 0, 1},  {-1, 0, 1}, {0, 1, 1},  {0, -1, 1}, {1, 1, 1},
                                          {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}};
};

// The most forward steps a neighbourhood has.
const int kMaxGridSteps = 13;

// Whether a connectivity is one of the above for a 2-D grid (4, 8) or a
// 3-D grid (6, 18, 26).
inline bool knownConnectivity(int32_t connectivity, bool volume) {
    return volume ? (connectivity == 6 || connectivity == 18 || connectivity == 26)
                  : (connectivity == 4 || connectivity == 8);
}

// Calls f(Nbh{}) with the neighbourhood type of a known connectivity and
// returns what f returns: the one switch from a runtime connectivity to
// code compiled for its steps.
template <class F>
decltype(auto) withNeighbourhood(int32_t connectivity, F&& f) {
    switch (connectivity) {
        case 8: return f(Connectivity8{});
        case 6: return f(Connectivity6{});
        case 18: return f(Connectivity18{});
        case 26: return f(Connectivity26{});
        default: return f(Connectivity4{});
    }
}

// How many forward steps a known connectivity has.
inline int32_t gridSteps(int32_t connectivity) {
    return withNeighbourhood(connectivity, [](auto nbh) { return static_cast<int32_t>(decltype(nbh)::K); });
}

// Calls f(std::integral_constant<int, k>) for k = 0 .. Nbh::K - 1, each with
// its step known at compile time.
template <class F, size_t... k>
LABRIX_ALWAYS_INLINE void forEachStepOf(F& f, std::index_sequence<k...>) {
    (f(std::integral_constant<int, static_cast<int>(k)>{}), ...);
}
template <class Nbh, class F>
LABRIX_ALWAYS_INLINE void forEachStep(F&& f) {
    forEachStepOf(f, std::make_index_sequence<Nbh::K>{});
}

// The runtime shape of a grid and each step's index delta. A step whose
// pairs cannot exist on the grid (it needs two columns, rows or slices the
// grid lacks) gets delta 0 and exists false; every step that exists has
// delta >= 1.
struct GridShape {
    int32_t X, Y, Z;
    int32_t delta[kMaxGridSteps];
    bool exists[kMaxGridSteps];
    int32_t max_delta;  // the largest delta of a step that exists; 1 when none does

    template <class Nbh>
    static GridShape of(int32_t X, int32_t Y, int32_t Z) {
        GridShape g{X, Y, Z, {}, {}, 1};
        for (int k = 0; k < Nbh::K; ++k) {
            const GridStep s = Nbh::steps[k];
            const auto fits = [](int32_t size, int step) { return size > (step < 0 ? -step : step); };
            g.exists[k] = fits(X, s.dx) && fits(Y, s.dy) && fits(Z, s.dz);
            g.delta[k] = g.exists[k] ? s.dx + X * (s.dy + Y * s.dz) : 0;
            if (g.delta[k] > g.max_delta) g.max_delta = g.delta[k];
        }
        return g;
    }

    // Step k's delta, a constant for a step along x.
    template <class Nbh, int k>
    LABRIX_ALWAYS_INLINE int32_t step() const {
        constexpr GridStep s = Nbh::steps[k];
        if constexpr (s.dy == 0 && s.dz == 0) return s.dx;
        return delta[k];
    }
};

// Whether step s leads from row (y, z) to a row inside a grid of Y rows and
// Z slices (the x test aside).
inline bool stepAheadInYZ(GridStep s, int32_t Y, int32_t Z, int32_t y, int32_t z) {
    return (s.dy > 0 ? y + 1 < Y : s.dy < 0 ? y > 0 : true) && (s.dz > 0 ? z + 1 < Z : true);
}

// The neighbour tests of one row (y, z) of a grid: which steps lead to a
// pixel inside the grid ahead of a pixel at column x (the pairs it is first
// of) and behind it (the pairs it is second of). The y and z tests are made
// once per row; the x test of each step folds at compile time to the test a
// hand-written walk would make (x + 1 < X, x > 0 or none).
template <class Nbh>
struct GridRow {
    int32_t X;
    bool ahead_yz[Nbh::K];
    bool behind_yz[Nbh::K];

    GridRow(const GridShape& g, int32_t y, int32_t z) : X(g.X) {
        for (int k = 0; k < Nbh::K; ++k) {
            const GridStep s = Nbh::steps[k];
            ahead_yz[k] = stepAheadInYZ(s, g.Y, g.Z, y, z);
            behind_yz[k] = (s.dy > 0 ? y > 0 : s.dy < 0 ? y + 1 < g.Y : true) && (s.dz > 0 ? z > 0 : true);
        }
    }

    template <int k>
    LABRIX_ALWAYS_INLINE bool ahead(int32_t x) const {
        constexpr GridStep s = Nbh::steps[k];
        const bool in_x = s.dx > 0 ? x + 1 < X : s.dx < 0 ? x > 0 : true;
        if constexpr (s.dy == 0 && s.dz == 0) return in_x;
        return in_x && ahead_yz[k];
    }
    template <int k>
    LABRIX_ALWAYS_INLINE bool behind(int32_t x) const {
        constexpr GridStep s = Nbh::steps[k];
        const bool in_x = s.dx > 0 ? x > 0 : s.dx < 0 ? x + 1 < X : true;
        if constexpr (s.dy == 0 && s.dz == 0) return in_x;
        return in_x && behind_yz[k];
    }
    // The columns x whose step-k pair ahead exists, when the row's y and z
    // tests allow it at all: x from aheadFrom to aheadTo - 1.
    template <int k>
    bool aheadInRow() const {
        constexpr GridStep s = Nbh::steps[k];
        if constexpr (s.dy == 0 && s.dz == 0) return true;
        return ahead_yz[k];
    }
    template <int k>
    int32_t aheadFrom() const {
        return Nbh::steps[k].dx < 0 ? 1 : 0;
    }
    template <int k>
    int32_t aheadTo() const {
        return Nbh::steps[k].dx > 0 ? X - 1 : X;
    }
};

// Calls run(std::integral_constant<int, k>, p0, from, to, y) for the pairs
// of the grid step by step, and for each step row by row: the pairs of
// step k whose first pixels are p0 + from .. p0 + to - 1 of row y (slice
// z, p0 = (z * Y + y) * X). The order of a sum over every pair.
template <class Nbh, class Run>
void forEachPairRun(const GridShape& g, Run&& run) {
    // A grid with a side of 0 has no pairs, but may have ~2^62 empty rows.
    if (g.X == 0 || g.Y == 0 || g.Z == 0) return;
    forEachStep<Nbh>([&](auto kc) {
        constexpr GridStep s = Nbh::steps[decltype(kc)::value];
        const int32_t from = s.dx < 0 ? 1 : 0;
        const int32_t to = s.dx > 0 ? g.X - 1 : g.X;
        for (int32_t z = 0; z < g.Z; ++z)
            for (int32_t y = 0; y < g.Y; ++y)
                if (stepAheadInYZ(s, g.Y, g.Z, y, z)) run(kc, (z * g.Y + y) * g.X, from, to, y);
    });
}

// A grid pixel's coordinates from its index by multiplication
// (fast_divider.h), for pixels in no order; walks in pixel order follow the
// rows instead (GridCursor).
struct GridCoordinates {
    int32_t X, Y;
    FastDivider row_of;    // a pixel's row y + Y * z
    FastDivider slice_of;  // a row's slice z
    GridCoordinates(int32_t width, int32_t height)
        : X(width),
          Y(height),
          row_of(static_cast<uint32_t>(width > 0 ? width : 1)),
          slice_of(static_cast<uint32_t>(height > 0 ? height : 1)) {}
    // x, y and z of pixel p; z stays 0 on a 2-D grid.
    template <bool kVolume>
    LABRIX_ALWAYS_INLINE void of(uint32_t p, int32_t* x, int32_t* y, int32_t* z) const {
        const uint32_t r = row_of(p);
        *x = static_cast<int32_t>(p - r * static_cast<uint32_t>(X));
        *y = static_cast<int32_t>(r);
        *z = 0;
        if (kVolume) {
            *z = static_cast<int32_t>(slice_of(r));
            *y -= *z * Y;
        }
    }
};

// Follows an ascending sequence of pixel indices with their coordinates,
// moving a row start forward: no division, at most one step per row.
struct GridCursor {
    int32_t X, Y;
    int32_t row_start = 0;
    int32_t y = 0;
    int32_t z = 0;
    GridCursor(int32_t width, int32_t height) : X(width), Y(height) {}
    // Moves to p's row; true when the row changed.
    LABRIX_ALWAYS_INLINE bool moveTo(int32_t p) {
        if (p - row_start < X) return false;
        do {
            row_start += X;
            if (++y == Y) {
                y = 0;
                ++z;
            }
        } while (p - row_start >= X);
        return true;
    }
    LABRIX_ALWAYS_INLINE int32_t x(int32_t p) const { return p - row_start; }
};

#endif
