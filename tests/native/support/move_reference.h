// Test support for the moves: a small labelling problem described in the
// test's own terms (tables, weights, neighbour pairs in insertion order, and
// which cost form the object is given), the object built from it, and a
// brute-force reference for each move.
//
// The reference's objective is the energy of the whole labelling, written
// here pair by pair in the orientation of the object's energy evaluation, so
// a move is checked against what the Energy mode reports:
//   grid pair, first = the smaller index u, second = v = u + step k (the
//     steps of the grid's connectivity, in the documented order, written
//     out here): table element f(u) * L + f(v) times the pair's weight (the
//     weight given for pair k of u, or else 1 for a face step, 1/sqrt(2) for
//     an edge diagonal and 1/sqrt(3) for a corner diagonal, rounded to
//     single), pixel function (v, u, f(v), f(u)), coordinate function of the
//     pair's direction (four-connected 2-D grids) at (x(u), y(u)) with
//     labels (f(v), f(u));
//   general-graph pair, hi = larger index, lo = smaller: table element
//     f(hi) * L + f(lo) times the weight, pixel function (lo, hi, f(lo), f(hi));
//     a pair listed twice counts twice, a pixel paired with itself not at all.
// plus, with label costs, the cost of every label some pixel has.
// The best of a move is the least energy over every labelling the move
// allows; every table and function is asymmetric, so a move that reads a
// pair the other way round misses it.
#ifndef LABRIX_TESTS_MOVE_REFERENCE_H
#define LABRIX_TESTS_MOVE_REFERENCE_H

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "optimizer/lumora.h"

enum class DataForm { Table, PixelFn, CoordFn };
enum class SmoothForm { Table, WeightedTable, PixelFn, CoordFns };

struct GraphPair {
    int32_t p;
    int32_t q;
    float w;
};

struct MoveProblem {
    bool grid = true;
    int32_t W = 0, H = 0, N = 0, L = 0;
    int32_t Z = 1;              // a volume's depth
    int32_t connectivity = 4;   // a grid's: 4 or 8 (2-D), 6, 18 or 26 (a volume)
    DataForm data_form = DataForm::Table;
    SmoothForm smooth_form = SmoothForm::Table;
    std::vector<float> data;   // p * L + l
    std::vector<float> table;  // the array given to setSmoothness
    std::vector<float> hw, vw;  // weighted four-connected 2-D grid: per left / upper pixel
    std::vector<float> pair_weights;  // other weighted grids: pair k of pixel p at k * N + p
    std::vector<GraphPair> pairs;  // general graph, in setNeighbors order
    std::vector<int32_t> labels;   // initial labelling
    std::vector<float> label_costs;  // one per label; empty: none

    std::string describe() const;
};

// Random problem with a regular smoothness cost for every move: the table is
// the shortest-path closure of random positive arc lengths (an asymmetric
// quasi-metric: zero diagonal, triangle inequality), optionally truncated;
// weights and function scales are positive.
// connectivity other than 4 gives a grid of that kind, small enough to
// enumerate (at most 12 pixels).
MoveProblem randomProblem(std::mt19937& rng, bool grid, DataForm data, SmoothForm smooth, int32_t connectivity = 4);

// A problem with integer costs (every sum exact, so a labelling is a
// function of the cuts alone): random data costs below 24, a truncated
// quasi-metric table with different slopes up and down (zero diagonal,
// triangle inequality, asymmetric: every move is regular), weights 0 to 3,
// and for a general graph a few pairs per pixel to pixels nearby in index,
// in both orders, some listed twice; a random labelling.
MoveProblem integerProblem(std::mt19937& rng, bool grid, DataForm data, SmoothForm smooth, int32_t W, int32_t H,
                           int32_t L, int32_t Z = 1, int32_t connectivity = 4);

// Integer label costs 0 to max for m, about a third of them 0.
void addLabelCosts(std::mt19937& rng, MoveProblem& m, int max);

// An L-by-L table as integerProblem makes it: a truncated quasi-metric with
// random slopes up and down (every move regular, the table asymmetric).
std::vector<float> truncatedTable(std::mt19937& rng, int32_t L);

// The variables the moves of body held, as a profile counts them (a
// skipped move holds none); body runs on the test host.
long variablesOf(const std::function<void()>& body);

// The steps (dx, dy, dz) of a grid connectivity, in the documented order.
struct GridStepRef {
    int dx, dy, dz;
};
std::vector<GridStepRef> referenceSteps(int32_t connectivity);

// The neighbour pairs of a grid problem: (first, second, step k) and the
// weight the pair gets (given, or by default), in the order of the first
// pixel, then k.
struct GridPairRef {
    int32_t first, second, k;
    float weight;
};
std::vector<GridPairRef> referencePairs(const MoveProblem& m);

// Builds the object (inside the caller's call scope) and attaches the costs;
// the cost functions read the problem passed to the last makeObject call.
Lumora* makeObject(const MoveProblem& problem);

// Energy of labelling f: data plus smoothness plus label costs, in double.
double problemEnergy(const MoveProblem& m, const std::vector<int32_t>& f);
// The label costs of the labels f uses.
double labelCostOf(const MoveProblem& m, const std::vector<int32_t>& f);


// Least problemEnergy over every labelling the move allows from m.labels.
double bestExpansion(const MoveProblem& m, int32_t alpha);
double bestSwap(const MoveProblem& m, int32_t alpha, int32_t beta);
double bestSubset(const MoveProblem& m, int32_t alpha, const std::vector<int32_t>& list);

// The three moves, run on an object as the tests run them: the expansion
// on alpha, the swap of (alpha, beta), the expansion on alpha of the
// listed pixels.
enum class Move { Expansion, Swap, Subset };
void runMove(Lumora& object, Move move, int32_t alpha, int32_t beta, const std::vector<int32_t>& list);
// The smallest labelling of least problemEnergy among those the move
// allows from m.labels: each of the move's variable pixels takes its first
// choice (alpha) exactly where every labelling of least energy has it take
// it (the smallest minimizing set, which the moves' cuts give; exact when
// every cost is an integer).
std::vector<int32_t> smallestBest(const MoveProblem& m, Move move, int32_t alpha, int32_t beta,
                                  const std::vector<int32_t>& list);

// Whether f is one of the labellings the move allows.
bool allowedByExpansion(const MoveProblem& m, const std::vector<int32_t>& f, int32_t alpha);
bool allowedBySwap(const MoveProblem& m, const std::vector<int32_t>& f, int32_t alpha, int32_t beta);
bool allowedBySubset(const MoveProblem& m, const std::vector<int32_t>& f, int32_t alpha,
                     const std::vector<int32_t>& list);

std::vector<int32_t> labelsOf(const Lumora& object);

#endif
