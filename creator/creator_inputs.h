// Reading and checking the arrays handed to labrixnew and labrixset. Every
// reader checks class, complexity, sparsity, shape and content before it
// reads a value, and reports a refusal under the calling module's
// identifier ("Labrix:new" or "Labrix:set") naming the argument and what
// was expected. What a reader returns is call-scoped memory (the host frees
// it at the end of the call), so a refused call allocates nothing
// persistent. These readers live in liblabrix, one copy for both modules:
// each module names itself (setRefusalIdentity) first thing in its entry.
#ifndef LABRIX_CREATOR_CREATOR_INPUTS_H
#define LABRIX_CREATOR_CREATOR_INPUTS_H

#include <cstddef>
#include <cstdint>

#include "mex.h"

// The identifier of the refusals that follow (the non-regular warning's is
// it with ":nonRegular" appended) and the message of an interrupted check;
// both must be string literals (they are kept, not copied). Until a module
// sets them: "Labrix:new" and "Interrupted: no object was built".
void setRefusalIdentity(const char* id, const char* interrupted);

// Refuses the call under the module's identifier with a printf-style message.
void refuse(const char* format, ...);

// Ends the call with Labrix:interrupted and the module's message when the
// user has pressed Ctrl-C (for the long checks that come before any change).
void stopIfInterruptedBeforeChanges();

// Warns once, under the module's identifier with ":nonRegular", when some
// move could refuse a pair of the L-by-L smoothness table smooth (entry
// l1 * L + l2, the energy's orientation), naming one case; a swap violation
// comes first, as it rules out both moves. Polls for interrupts. The
// warning changes nothing that follows.
void warnIfNotRegular(const float* smooth, int32_t labels);

// A value for a message, in the fewest digits from 15 to 17 that read back
// as the value: 6 + 1e-15 is not shown as 6, nor 0.1 as
// 0.10000000000000001.
struct NumberText {
    char text[32];
};
NumberText numberText(double v);

// The size of an array as the caller gave it: "4-by-5-by-2".
struct SizeText {
    char text[96];
};
SizeText sizeText(const mxArray* a);

// Which of the count names a spells: a char row vector compared without
// regard to case (ASCII letters only: no other code matches). The codes are
// compared as they are, so a name with a NUL character (which a C string
// would end there) or another trailing code spells none, and neither does a
// 2-row char (whose columns would spell it). Returns the name's index; -1
// when a is not a char row vector, -2 when it spells no name.
int matchName(const mxArray* a, const char* const* names, int count);

// A char row for a message: printable ASCII as it is, '?' for any other
// code, the first 32 codes and "..." when there are more.
struct NameText {
    char text[40];
};
NameText nameText(const mxArray* a);

// The shape of the data-cost array D: L labels and, for a grid, W by H
// pixels (H = 1 for an L-by-W matrix) or, from an L-by-W-by-H-by-Z D, a
// volume of W by H by Z; for a general graph W = N, H = 1. depth is 1 for
// a 2-D grid.
struct ProblemShape {
    int32_t labels;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t pixels;
    bool volume;
};

ProblemShape readShape(const mxArray* D, bool generalGraph);

// Refuses anything but a real, full double or single array, naming it.
void requireRealFloatArray(const mxArray* a, const char* name);

// count finite values of a real single or double array as 32-bit floats;
// refuses NaN, infinities and values beyond the single range, naming the
// first such element in MATLAB's order. rows = 0 keeps MATLAB's element
// order; rows > 0 reads the array as a rows-by-(count / rows) matrix and
// writes it row by row (entry r * (count / rows) + c = A(r+1, c+1)): S
// read that way has its first label as the row, D has its labels as the
// rows, the label-major table the object keeps.
// With into given, the values go there (a block the caller owns) in the one
// converting pass, and into is returned.
float* readCostArray(const mxArray* a, const char* name, size_t count, size_t rows = 0, float* into = nullptr);

// The checks of readCostArray (class, element count, every value finite
// in single), without a copy: for arrays read later in parts by
// convertCostRange, so that the whole array is checked before any part is
// used.
void checkCostArray(const mxArray* a, const char* name, size_t count);
// count values of a checked cost array, from element first on in MATLAB's
// order, as 32-bit floats into into.
void convertCostRange(const mxArray* a, size_t first, size_t count, float* into);

// Like readCostArray for a W-by-H weight array, into width * height floats
// at into, and every weight >= 0.
void readWeightArray(const mxArray* a, const char* name, int32_t width, int32_t height, float* into);

// The connectivity option for a grid of this shape: 4 or 8 for a 2-D D,
// 6, 18 or 26 for either (an L-by-W-by-H D is also a volume of depth 1,
// as MATLAB drops a trailing singleton dimension).
int32_t readConnectivity(const mxArray* a, const ProblemShape& shape);

// The 'Weights' array of a grid with K forward steps: W-by-H-by-K
// (W-by-H-by-Z-by-K for a volume), finite and >= 0, read into (K * N
// values). Weight k of pixel p lands at k * N + p, which is MATLAB's own
// element order.
void readPairWeights(const mxArray* a, const ProblemShape& shape, int32_t connectivity, float* into);

// A neighbour pair of a general graph, 0-based, a < b.
struct GraphPair {
    int32_t a;
    int32_t b;
    float weight;
};

// The pairs of the N-by-N neighbour matrix G (sparse or full, double,
// single or logical), sorted by (a, b), one per unordered pair.
GraphPair* readGraph(const mxArray* G, int32_t pixels, size_t& pairCount);

// pixels integer labels in 0..labels-1 from any real numeric array.
int32_t* readLabels(const mxArray* a, int32_t pixels, int32_t labels);

// The 'LabelCost' option: a real single or double vector of labels values,
// each finite and >= 0, as 32-bit floats (call-scoped).
float* readLabelCosts(const mxArray* a, int32_t labels);

// A logical or numeric scalar as a flag.
bool readFlag(const mxArray* a, const char* name);

// A real integer scalar from 0 to 2^53 (the integers a double holds exactly).
uint64_t readSeed(const mxArray* a);

// The 'Threads' option: a whole number from 0 (the default: the processors
// the process may use) to 64.
int32_t readThreads(const mxArray* a);

// A real numeric scalar from 0 to most; what names the value in the
// message ("a number of bytes").
double readNonNegative(const mxArray* a, const char* name, const char* what, double most);

// The most memory building the object can take: the object's own tables,
// the neighbour records of graphEntries entries of G and the scratch of
// reading them, and reuseBytes for what reuse keeps from the start (0 when
// the object will not keep it). Saturates at SIZE_MAX.
// weightSteps: the weight arrays' steps (2 for HW, VW), 0 without weights.
size_t creationBytes(const ProblemShape& shape, int32_t weightSteps, bool generalGraph, size_t graphEntries,
                     size_t reuseBytes);
// The budget of what reuse keeps unless the caller sets one: a quarter of
// the memory the process can still get (available_memory.h), and where
// that is not known (SIZE_MAX) 1 GiB, so that kept flows never take what
// the moves themselves would need.
double defaultReuseBudget(size_t available);
// What reuse keeps from the object's creation on (its change log and skip
// records) when asked for with this budget; 0 when the object will decline
// it (not asked for, too many labels, or beyond the budget).
size_t reuseStartBytes(const ProblemShape& shape, bool reuse, double budget);

// Refuses under "Labrix:new", naming both figures, when needed > available.
void refuseIfItWillNotFit(size_t needed, size_t available);

#endif
