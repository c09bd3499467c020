// MoveProfile: optional timing of the moves, for the benchmark. When a
// profile is active, every expansion or swap move adds the time it spent
// outside minimize (scans, variables, terms, reading the cut) and the time
// inside minimize. With no active profile (the default, and always inside
// the modules) a move only tests one pointer.
//
// Times are the process's processor time, not the wall clock: the benchmark
// runs single-threaded on machines shared with other work, and processor
// time leaves out the time the process waited for a core, so two builds
// measured under different load still compare.
#ifndef LABRIX_OPTIMIZER_MOVE_PROFILE_H
#define LABRIX_OPTIMIZER_MOVE_PROFILE_H

#include <ctime>
#include <cstdint>

struct MoveProfile {
    static const int kMostPasses = 256;
    double build_seconds = 0;
    double solve_seconds = 0;
    long moves = 0;
    long variables = 0;
    long largest_move = 0;  // variables of the largest move
    // Terms of two variables (arc pairs) where the move counts them (grid
    // moves built from scratch), and those of the largest move.
    long pair_terms = 0;
    long largest_move_pairs = 0;
    // The passes of a driver run: the time of each and the energy after it
    // (the first kMostPasses).
    int passes = 0;
    double pass_seconds[kMostPasses];
    double pass_energy[kMostPasses];

    void addPass(double seconds, double energy) {
        if (passes < kMostPasses) {
            pass_seconds[passes] = seconds;
            pass_energy[passes] = energy;
        }
        ++passes;
    }
    void addMove(double build, double solve, int32_t n, int64_t pairs = 0) {
        build_seconds += build;
        solve_seconds += solve;
        ++moves;
        variables += n;
        pair_terms += pairs;
        if (n > largest_move) {
            largest_move = n;
            largest_move_pairs = pairs;
        }
    }
    static double now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
    // The profile the moves add to, or null.
    static MoveProfile*& active() {
        static MoveProfile* current = nullptr;
        return current;
    }
};

#endif
