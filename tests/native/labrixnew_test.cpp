// The creation module: every form builds the object it describes, with the
// orientation conventions of the toolbox, and every bad argument is refused
// under "Labrix:new" before anything persistent exists.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "creator/available_memory.h"
#include "creator/creator_inputs.h"
#include "optimizer/lumora.h"
#include "support/labrix_testing.h"

namespace {

using labrixtest::create;
using labrixtest::expectErrorContains;
using labrixtest::gate;
using testhost::Array;
using testhost::CallResult;
using testhost::makeChar;
using testhost::makeDouble;
using testhost::makeInt32;

// Fills ProblemShape in its field order L, W, H, Z, N, volume, with N the pixel count W * H * Z.
// For example, gridShape(3, 8, 5) has N = 40. A general graph of N nodes is described here as W =
// N, H = 1, as the estimate test does for its 40-node graph.
ProblemShape gridShape(int32_t L, int32_t W, int32_t H, int32_t Z = 1, bool volume = false) {
    return ProblemShape{L, W, H, Z, W * H * Z, volume};
}

// Fixture for the creation tests. LeakChecked supplies expectAccounted(). The helpers below drive
// the object only through the gateway, except objectOf, which reaches the object itself to read
// what the gateway does not return.
class LabrixNewTest : public labrixtest::LeakChecked {
protected:
    // Sets the labels and returns {smoothness, data} through the gateway.
    std::pair<double, double> energies(const mxArray* h, const std::vector<int32_t>& labels) {
        // 's' replaces the object's whole labelling before 'n' is asked for its energies. So each
        // call sees only the labels it passes, and an earlier call in the same test leaves nothing
        // behind.
        Array s = makeChar("s"), n = makeChar("n");
        Array l = makeInt32(labels);
        CallResult set = gate(1, {h, s.get(), l.get()});
        EXPECT_TRUE(set.ok) << set.message;
        // With three outputs 'n' gives the total first. Outputs 1 and 2 are the smoothness and
        // data parts, returned here as {smoothness, data}.
        CallResult e = gate(3, {h, n.get()});
        EXPECT_TRUE(e.ok) << e.message;
        return {testhost::valuesOf(e.outputs[1].get())[0], testhost::valuesOf(e.outputs[2].get())[0]};
    }
    // The handle array's data holds a uint32 key, and HandleTable::find maps it to the live
    // object. The tests read internals such as labels(), randomOrder() or ownedBytes() through
    // this pointer.
    static Lumora* objectOf(const mxArray* h) { return HandleTable::find(*static_cast<const uint32_t*>(mxGetData(h))); }

    // A call labrixnew refuses: its inputs and a part of the message.
    struct Refusal {
        // Only a label for SCOPED_TRACE, so a failing case names itself.
        const char* name;
        std::vector<const mxArray*> inputs;
        // A substring of the expected message, not the whole text. Each case pins only the part
        // that tells it apart.
        const char* part;
    };
    // Each refused under Labrix:new, leaving no object and no block.
    static void expectRefusedLeavingNothing(const std::vector<Refusal>& refusals) {
        // Each refusal is checked on its own. One that left an object or a persistent block behind
        // would fail here, under its own name, rather than in a later case.
        for (const Refusal& c : refusals) {
            SCOPED_TRACE(c.name);
            expectErrorContains(create(c.inputs), "Labrix:new", c.part);
            // Nothing persistent may exist after a refusal: no table entry and no persistent
            // block. So every check must run before the object is built, or the build must release
            // all it took.
            EXPECT_EQ(HandleTable::liveObjects(), 0u);
            EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
        }
    }
};

// S is filled column by column, so {0, 7, 5, 0} is [0 5; 7 0]. With labels {0, 1} on the two-pixel
// grid, the energy 5 is S(1, 2). On the graph of the same pair the energy 7 is S(2, 1). So the two
// forms read the one pair's entry from opposite sides of the table.
TEST_F(LabrixNewTest, SmoothnessTableIsTakenRowByFirstPixelOnGridsAndGraphs) {
    // Two labels and two pixels, with all data costs zero so that only smoothness counts. As a
    // grid D is L-by-W with H = 1; with a G argument it is L-by-N.
    Array D = makeDouble({0, 0, 0, 0}, {2, 2});
    Array S = makeDouble({0, 7, 5, 0}, {2, 2});  // S = [0 5; 7 0]
    CallResult grid = create({D.get(), S.get()});
    ASSERT_TRUE(grid.ok) << grid.message;
    EXPECT_EQ(energies(grid.outputs[0].get(), {0, 1}).first, 5.0);
    // A full 2-by-2 G with both off-diagonal entries 1: the single pair 0-1 with weight 1.
    Array G = makeDouble({0, 1, 1, 0}, {2, 2});
    CallResult graph = create({D.get(), S.get(), G.get()});
    ASSERT_TRUE(graph.ok) << graph.message;
    EXPECT_EQ(energies(graph.outputs[0].get(), {0, 1}).first, 7.0);
    expectAccounted();
}

// Pixel p = x + 2y, and D's linear index is p * 2 + l because labels vary fastest. With labels {1,
// 0, 0, 1}: pixel 0 costs 1, pixel 1 costs 10, pixel 2 costs 20 and pixel 3 costs 31, so the data
// energy is 62.
TEST_F(LabrixNewTest, DataCostsFollowLabelThenPixelOrder) {
    // L = 2, W = 2, H = 2: D(l+1, x+1, y+1) = 10 * (x + 2y) + l.
    std::vector<double> d(8);
    for (int p = 0; p < 4; ++p)
        for (int l = 0; l < 2; ++l) d[static_cast<size_t>(p * 2 + l)] = 10.0 * p + l;
    Array D = makeDouble(d, {2, 2, 2});
    // A single S of zeros: S may be single as well as double, and no smoothness adds to the data
    // energy.
    Array S = testhost::makeSingle({0, 0, 0, 0}, {2, 2});
    CallResult r = create({D.get(), S.get()});
    ASSERT_TRUE(r.ok) << r.message;
    // D's second dimension is the width: 2 here, from D of size 2-by-2-by-2.
    EXPECT_EQ(objectOf(r.outputs[0].get())->width(), 2);
    EXPECT_EQ(energies(r.outputs[0].get(), {1, 0, 0, 1}).second, 0 + 1 + 10 + 20 + 31 - 0.0);
}

// The entries 99 sit at x = 1 in HW and at y = 1 in VW, where no right or lower neighbour exists.
// Reading either table the other way round would bring a 99 into the energies below.
TEST_F(LabrixNewTest, WeightsFollowTheGridOrientation) {
    // 2-by-2 grid, Potts: HW(x+1,y+1) weighs (x,y)-(x+1,y); VW(x+1,y+1) weighs (x,y)-(x,y+1).
    Array D = makeDouble(std::vector<double>(8, 0.0), {2, 2, 2});
    Array S = makeDouble({0, 1, 1, 0}, {2, 2});
    Array HW = makeDouble({2, 99, 3, 99}, {2, 2});   // pairs 0-1 (y = 0) and 2-3 (y = 1)
    Array VW = makeDouble({5, 7, 99, 99}, {2, 2});   // pairs 0-2 (x = 0) and 1-3 (x = 1)
    CallResult r = create({D.get(), S.get(), HW.get(), VW.get()});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(objectOf(r.outputs[0].get())->weightedGrid());
    // Only pixel 1 (x = 1, y = 0) differs. Its pairs are 0-1, weighed by HW(1,1) = 2, and 1-3,
    // weighed by VW(2,1) = 7, so the smoothness is 9.
    EXPECT_EQ(energies(r.outputs[0].get(), {0, 1, 0, 0}).first, 2.0 + 7.0);
    // Only pixel 2 (x = 0, y = 1) differs. Its pairs are 2-3, with HW(1,2) = 3, and 0-2, with
    // VW(1,1) = 5, so the smoothness is 8.
    EXPECT_EQ(energies(r.outputs[0].get(), {0, 0, 1, 0}).first, 3.0 + 5.0);
}

// D of size 2-by-4 on a graph: two labels and four nodes. Potts S, so each pair with different
// labels adds its weight.
TEST_F(LabrixNewTest, GraphMatricesOfEveryFormMeanTheSameGraph) {
    Array D = makeDouble(std::vector<double>(8, 0.0), {2, 4});
    Array S = makeDouble({0, 1, 1, 0}, {2, 2});
    // Pairs (0,1) weight 2, (1,3) weight 3, (0,3) weight 0.5; diagonal ignored.
    std::vector<testhost::Triplet> upper = {{0, 1, 2}, {1, 3, 3}, {0, 3, 0.5}, {2, 2, 9}};
    std::vector<testhost::Triplet> symmetric = upper;
    // Adds each entry's mirror so that both triangles hold the same weights; the test expects that
    // to mean the same graph as the upper triangle alone.
    for (const auto& t : upper) symmetric.push_back({t.col, t.row, t.value});
    std::vector<double> full(16, 0.0);
    // Column-major dense matrix holding only the upper triangle: entry (row, col) sits at row + 4
    // * col.
    for (const auto& t : upper) full[t.row + 4 * t.col] = t.value;
    std::vector<Array> forms;
    forms.push_back(testhost::makeSparse(4, 4, upper));
    forms.push_back(testhost::makeSparse(4, 4, symmetric));
    forms.push_back(makeDouble(full, {4, 4}));
    std::vector<double> lower(16, 0.0);
    // The transpose, stored as single: only the lower triangle is filled, in a different class.
    for (const auto& t : upper) lower[t.col + 4 * t.row] = t.value;
    forms.push_back(testhost::makeNumeric(mxSINGLE_CLASS, lower, {4, 4}));
    for (const Array& G : forms) {
        CallResult r = create({D.get(), S.get(), G.get()});
        ASSERT_TRUE(r.ok) << r.message;
        // Labels {1, 0, 0, 0} cut pairs (0,1) and (0,3): 2 + 0.5 = 2.5.
        EXPECT_EQ(energies(r.outputs[0].get(), {1, 0, 0, 0}).first, 2.5);
        // Labels {0, 1, 1, 0} cut (0,1) and (1,3): 2 + 3 = 5. Pair (0,3) has labels 0 and 0, so it
        // does not count.
        EXPECT_EQ(energies(r.outputs[0].get(), {0, 1, 1, 0}).first, 5.0);
    }
    // A logical G counts each true entry as weight 1: the pair 0-1 adds 1 when the labels differ.
    Array logical = testhost::makeLogical({false, true, true, false}, {2, 2});
    Array D2 = makeDouble({0, 0, 0, 0}, {2, 2});
    CallResult r = create({D2.get(), S.get(), logical.get()});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(energies(r.outputs[0].get(), {1, 0}).first, 1.0);
    expectAccounted();
}

// Option names match in any case ('labels', 'RANDOMORDER'). Labels may come in an integer class
// such as uint8.
TEST_F(LabrixNewTest, OptionsSetTheLabellingAndTheOrderFlag) {
    Array D = makeDouble(std::vector<double>(6, 0.0), {2, 3});
    Array S = makeDouble({0, 1, 1, 0}, {2, 2});
    Array name = makeChar("labels"), value = testhost::makeNumeric(mxUINT8_CLASS, {1, 0, 1}, {1, 3});
    Array order = makeChar("RANDOMORDER"), off = testhost::makeLogical({false}, {1, 1});
    CallResult r = create({D.get(), S.get(), name.get(), value.get(), order.get(), off.get()});
    ASSERT_TRUE(r.ok) << r.message;
    Lumora* o = objectOf(r.outputs[0].get());
    EXPECT_FALSE(o->randomOrder());
    EXPECT_EQ(std::vector<int32_t>(o->labels(), o->labels() + 3), (std::vector<int32_t>{1, 0, 1}));
    // Without the option, randomOrder() is true: random order is the default.
    CallResult d = create({D.get(), S.get()});
    EXPECT_TRUE(objectOf(d.outputs[0].get())->randomOrder());
}

// D is 2-by-3, so L = 2, W = 3 and H = 1. That is why W of size 3-by-1 is a right-sized HW or VW,
// and why a graph must be 3-by-3.
TEST_F(LabrixNewTest, BadArgumentsAreRefusedBeforeAnythingIsBuilt) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    Array D = makeDouble(std::vector<double>(6, 0.0), {2, 3});
    Array S = makeDouble({0, 1, 1, 0}, {2, 2});
    Array W = makeDouble({1, 1, 1}, {3, 1});
    // The NaN is at zero-based index 3, and the message names it D(4): positions in messages are
    // one-based linear indices, as in the toolbox.
    Array Dnan = makeDouble({0, 0, 0, nan, 0, 0}, {2, 3});
    Array Dinf = makeDouble({0, 0, 0, 0, inf, 0}, {2, 3});
    // 1e300 is finite as a double but beyond the single range. It is refused rather than turned
    // into an infinite cost.
    Array Dbig = makeDouble({0, 0, 0, 0, 1e300, 0}, {2, 3});
    Array Dint = testhost::makeNumeric(mxINT32_CLASS, {0, 0, 0, 0, 0, 0}, {2, 3});
    Array Dcomplex = testhost::makeComplex({{0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, {2, 3});
    Array Dsparse = testhost::makeSparse(2, 3, {{0, 0, 1}});
    Array D5 = makeDouble(std::vector<double>(32, 0.0), {2, 2, 2, 2, 2});
    // Zero rows means zero labels: L = 0 is refused before any other check on S.
    Array Dempty = makeDouble({}, {0, 3});
    Array S3 = makeDouble(std::vector<double>(9, 0.0), {3, 3});
    Array Srow = makeDouble({0, 1, 1, 0}, {1, 4});
    Array Snan = makeDouble({0, nan, 1, 0}, {2, 2});
    // Wneg is the fourth array argument, so its bad element is named VW(2). Wnan in the third
    // position below is named HW(2).
    Array Wneg = makeDouble({1, -1, 1}, {3, 1});
    Array Wnan = makeDouble({1, nan, 1}, {3, 1});
    Array Wshape = makeDouble({1, 1, 1}, {1, 3});
    Array Gsize = makeDouble(std::vector<double>(4, 0.0), {2, 2});
    Array Gdiffer = testhost::makeSparse(3, 3, {{0, 1, 2}, {1, 0, 3}});
    Array Gneg = testhost::makeSparse(3, 3, {{0, 1, -2}});
    Array Gnan = makeDouble({0, 0, 0, nan, 0, 0, 0, 0, 0}, {3, 3});
    // A char array in the third position is read as an option name, not as G, hence "unknown
    // option 'abc'".
    Array Gchar = makeChar("abc");
    Array Gcomplex = testhost::makeComplex(std::vector<std::complex<double>>(9, {0, 1}), {3, 3});
    Array D3d = makeDouble(std::vector<double>(8, 0.0), {2, 2, 2});
    Array Gfor3d = makeDouble(std::vector<double>(16, 0.0), {4, 4});
    Array labelsName = makeChar("Labels"), orderName = makeChar("RandomOrder"), unknown = makeChar("Verbose");
    // With L = 2, labels must be integers 0 or 1: 2 and 0.5 are both refused. shortLabels has 2
    // elements for N = 3 pixels.
    Array badLabel = makeDouble({0, 2, 0}), fracLabel = makeDouble({0, 0.5, 0}), shortLabels = makeDouble({0, 1});
    Array cellValue = testhost::makeCell({});
    Array nanFlag = makeDouble({nan}, {1, 1}), twoFlags = makeDouble({1, 1}, {1, 2});
    Array num = makeDouble({1}, {1, 1});
    expectRefusedLeavingNothing({
        {"no arguments", {}, "expected labrixnew(D, S)"},
        {"one argument", {D.get()}, "expected labrixnew(D, S)"},
        {"five arrays", {D.get(), S.get(), W.get(), W.get(), W.get()}, "(got 5 array arguments)"},
        {"integer D", {Dint.get(), S.get()}, "D must be a real double or single array (got int32)"},
        {"complex D", {Dcomplex.get(), S.get()}, "D must be real, not complex"},
        {"sparse D", {Dsparse.get(), S.get()}, "D must be a full array, not sparse"},
        {"5-D D", {D5.get(), S.get()},
         "D must be L-by-W-by-H for a 2-D grid or L-by-W-by-H-by-Z for a volume (got 5 dimensions)"},
        {"no labels", {Dempty.get(), S.get()}, "D must have at least one row"},
        {"NaN cost", {Dnan.get(), S.get()}, "D(4) is NaN; costs must be finite (a large finite cost forbids a label)"},
        {"infinite cost", {Dinf.get(), S.get()}, "D(5) is infinite"},
        {"cost beyond single", {Dbig.get(), S.get()}, "D(5) is beyond the single range"},
        {"S of other size", {D.get(), S3.get()}, "S must be L-by-L = 2-by-2, with L = size(D, 1) (got 3-by-3)"},
        {"S as a row", {D.get(), Srow.get()}, "S must be L-by-L = 2-by-2"},
        {"NaN in S", {D.get(), Snan.get()}, "S(2) is NaN"},
        {"negative weight", {D.get(), S.get(), W.get(), Wneg.get()}, "VW(2) is negative"},
        {"NaN weight", {D.get(), S.get(), Wnan.get(), W.get()}, "HW(2) is NaN"},
        {"weights of other shape", {D.get(), S.get(), Wshape.get(), W.get()}, "HW must be W-by-H = 3-by-1"},
        {"G of other size", {D.get(), S.get(), Gsize.get()}, "G must be N-by-N = 3-by-3 (got 2-by-2)"},
        {"G entries differ", {D.get(), S.get(), Gdiffer.get()}, "differ; give each pair one weight"},
        {"G negative", {D.get(), S.get(), Gneg.get()}, "neighbour weights must be finite and > 0"},
        {"G NaN", {D.get(), S.get(), Gnan.get()}, "neighbour weights must be finite and > 0"},
        {"G complex", {D.get(), S.get(), Gcomplex.get()}, "G must be real, not complex"},
        {"G char is an option name", {D.get(), S.get(), Gchar.get()}, "unknown option 'abc'"},
        {"3-D D with a graph", {D3d.get(), S.get(), Gfor3d.get()}, "D must be L-by-N for a general graph"},
        {"unknown option", {D.get(), S.get(), unknown.get(), num.get()}, "unknown option 'Verbose'"},
        {"option without value", {D.get(), S.get(), labelsName.get()}, "option 'Labels' has no value"},
        {"option name not a string", {D.get(), S.get(), labelsName.get(), badLabel.get(), num.get(), num.get()},
         "expected an option name"},
        {"label out of range", {D.get(), S.get(), labelsName.get(), badLabel.get()},
         "Labels(2) = 2 is not an integer label from 0 to 1"},
        {"fractional label", {D.get(), S.get(), labelsName.get(), fracLabel.get()}, "Labels(2) = 0.5"},
        {"too few labels", {D.get(), S.get(), labelsName.get(), shortLabels.get()},
         "Labels must have N = 3 elements, one per pixel (got 2)"},
        {"labels of a cell", {D.get(), S.get(), labelsName.get(), cellValue.get()},
         "Labels must be a real numeric array (got cell)"},
        {"NaN flag", {D.get(), S.get(), orderName.get(), nanFlag.get()}, "RandomOrder must not be NaN"},
        {"flag not scalar", {D.get(), S.get(), orderName.get(), twoFlags.get()},
         "RandomOrder must be a logical or numeric scalar"},
    });
    // The creation module is called directly here, because create() asks for one output and this
    // case needs two.
    CallResult two = testhost::call(labrixnew_mexFunction, 2, {D.get(), S.get()});
    expectErrorContains(two, "Labrix:new", "returns one output");
}

TEST_F(LabrixNewTest, NeighbourhoodAndWeightArgumentsAreRefusedBeforeAnythingIsBuilt) {
    const double nan = std::nan("");
    // D of size 2-by-3-by-2: L = 2 on a 3-by-2 grid. V adds a fourth dimension, making a
    // 3-by-2-by-2 volume.
    Array D = makeDouble(std::vector<double>(12, 0.0), {2, 3, 2});        // 3-by-2 grid
    Array V = makeDouble(std::vector<double>(24, 0.0), {2, 3, 2, 2});     // 3-by-2-by-2 volume
    Array Dg = makeDouble(std::vector<double>(6, 0.0), {2, 3});
    Array S = makeDouble({0, 1, 1, 0}, {2, 2});
    Array G = testhost::makeSparse(3, 3, {{0, 1, 1}});
    Array HW = makeDouble(std::vector<double>(6, 1.0), {3, 2});
    Array conn = makeChar("Connectivity"), weights = makeChar("Weights");
    Array c4 = makeDouble({4}, {1, 1}), c5 = makeDouble({5}, {1, 1}), c8 = makeDouble({8}, {1, 1}),
          c26 = makeDouble({26}, {1, 1}), cTwo = makeDouble({4, 8}, {1, 2}), cChar = makeChar("x");
    // One weight per pixel and step. The 8-connected grid has 4 steps, giving 3-by-2-by-4. The
    // four-connected grid has 2, giving 3-by-2-by-2. The volume without a Connectivity option is
    // taken as 6-connected, with 3 steps, so wVol is 3-by-2-by-2-by-3.
    Array w8 = makeDouble(std::vector<double>(24, 1.0), {3, 2, 4});
    Array w4 = makeDouble(std::vector<double>(12, 1.0), {3, 2, 2});
    Array wVol = makeDouble(std::vector<double>(36, 1.0), {3, 2, 2, 3});
    std::vector<double> neg(24, 1.0), nanw(24, 1.0);
    // Zero-based index 4, reported as Weights(5). nanw[1] below is reported as Weights(2).
    neg[4] = -1;
    nanw[1] = nan;
    Array w8neg = makeDouble(neg, {3, 2, 4}), w8nan = makeDouble(nanw, {3, 2, 4});
    Array w8int = testhost::makeNumeric(mxINT32_CLASS, std::vector<double>(24, 1.0), {3, 2, 4});
    expectRefusedLeavingNothing({
        {"connectivity 5", {D.get(), S.get(), conn.get(), c5.get()},
         "Connectivity must be 4 or 8 for a 2-D grid (D is L-by-W-by-H), or 6, 18 or 26 for a volume (got 5)"},
        {"2-D connectivity for a volume", {V.get(), S.get(), conn.get(), c8.get()},
         "Connectivity must be 6, 18 or 26 for a volume (D is L-by-W-by-H-by-Z) (got 8)"},
        {"connectivity of two values", {D.get(), S.get(), conn.get(), cTwo.get()},
         "Connectivity must be a real numeric scalar, 4 or 8 for a 2-D grid"},
        {"connectivity as text", {D.get(), S.get(), conn.get(), cChar.get()}, "(got char)"},
        {"connectivity for a graph", {Dg.get(), S.get(), G.get(), conn.get(), c4.get()},
         "'Connectivity' is for grids"},
        {"weights for a graph", {Dg.get(), S.get(), G.get(), weights.get(), w4.get()},
         "'Weights' weighs the pairs of a grid"},
        {"weights twice", {D.get(), S.get(), HW.get(), HW.get(), weights.get(), w4.get()},
         "give the weights either as HW, VW or as 'Weights', not both"},
        {"HW, VW on an 8-connected grid", {D.get(), S.get(), HW.get(), HW.get(), conn.get(), c8.get()},
         "HW and VW weigh the pairs of a four-connected 2-D grid; for the 8-connected grid give 'Weights'"},
        {"HW, VW on a volume", {V.get(), S.get(), HW.get(), HW.get()}, "for the 6-connected volume give 'Weights'"},
        {"weights of four-connected size on an 8-connected grid",
         {D.get(), S.get(), conn.get(), c8.get(), weights.get(), w4.get()},
         "Weights must be W-by-H-by-4 = 3-by-2-by-4, one weight per pixel and step of the 8-connected grid (got "
         "3-by-2-by-2)"},
        {"weights of a volume of other steps", {V.get(), S.get(), conn.get(), c26.get(), weights.get(), wVol.get()},
         "Weights must be W-by-H-by-Z-by-13 = 3-by-2-by-2-by-13"},
        {"2-D weights for a volume", {V.get(), S.get(), weights.get(), w4.get()}, "(got 3-by-2-by-2)"},
        {"negative weight", {D.get(), S.get(), conn.get(), c8.get(), weights.get(), w8neg.get()},
         "Weights(5) is negative; weights must be finite and >= 0"},
        {"NaN weight", {D.get(), S.get(), conn.get(), c8.get(), weights.get(), w8nan.get()}, "Weights(2) is NaN"},
        {"integer weights", {D.get(), S.get(), conn.get(), c8.get(), weights.get(), w8int.get()},
         "Weights must be a real double or single array (got int32)"},
    });
    // The same arrays, rightly combined, are accepted.
    for (const std::vector<const mxArray*>& inputs :
         {std::vector<const mxArray*>{D.get(), S.get(), conn.get(), c8.get(), weights.get(), w8.get()},
          std::vector<const mxArray*>{V.get(), S.get(), weights.get(), wVol.get()},
          std::vector<const mxArray*>{D.get(), S.get(), conn.get(), c26.get()}}) {
        // Each combination is accepted: the 8-connected grid with its four steps, the default
        // volume with three, and a 26-connected volume with no weights.
        CallResult r = create(inputs);
        EXPECT_TRUE(r.ok) << r.message;
    }
    // The three accepted objects remain in the table. They are destroyed here so that none
    // outlives the test.
    HandleTable::destroyAll();
}

// D of size 2-by-600 on a 600-node chain of 599 pairs. The loop refuses the k-th allocation for k
// = 0, 1, 2, and so on. Every allocation the build makes is refused once before the first k at
// which the build completes, and each refusal must leave no object, no persistent block and no
// per-call block.
TEST_F(LabrixNewTest, RefusedMemoryWhileBuildingReleasesTheObject) {
    Array D = makeDouble(std::vector<double>(2 * 600, 1.0), {2, 600});
    Array S = makeDouble({0, 1, 1, 0}, {2, 2});
    std::vector<testhost::Triplet> chain;
    for (size_t i = 0; i + 1 < 600; ++i) chain.push_back({i, i + 1, 1.0});
    Array G = testhost::makeSparse(600, 600, chain);
    for (long k = 0;; ++k) {
        // From here allocation number k onward is refused; this helper leaves the failure mode at
        // its default.
        testhost::failAllocationsAfter(k);
        CallResult r = create({D.get(), S.get(), G.get()});
        // Allocations are restored before the checks, so that the assertions' own allocations are
        // not refused.
        testhost::failAllocationsAfter(-1);
        if (r.ok) {
            expectAccounted();
            break;
        }
        SCOPED_TRACE(k);
        EXPECT_EQ(HandleTable::liveObjects(), 0u);
        EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
    }
}

// A problem with enough labels that two shuffles rarely agree by chance.
struct SeedProblem {
    // 12 labels on a 6-by-1 grid, with all data and smoothness costs 1. A shuffle of 12 labels has
    // 12! orders, so two independent shuffles almost never agree.
    Array D = makeDouble(std::vector<double>(12 * 6, 1.0), {12, 6});
    Array S = makeDouble(std::vector<double>(144, 1.0), {12, 12});
    Array seedName = makeChar("Seed");
    // Makes the same problem with option 'Seed' set to the given value.
    CallResult make(double seed) {
        Array value = makeDouble({seed}, {1, 1});
        return create({D.get(), S.get(), seedName.get(), value.get()});
    }
    CallResult makeUnseeded() { return create({D.get(), S.get()}); }
};

// Runs one pass of the given mode ('e' or 'a', with 1 as the pass count), then reads the label
// order that pass used from the object.
std::vector<int32_t> orderAfterPass(const mxArray* h, char mode) {
    Array m = makeChar(std::string(1, mode)), one = makeDouble({1}, {1, 1});
    CallResult r = gate(1, {h, m.get(), one.get()});
    EXPECT_TRUE(r.ok) << r.message;
    Lumora* o = HandleTable::find(*static_cast<const uint32_t*>(mxGetData(h)));
    return std::vector<int32_t>(o->labelOrder(), o->labelOrder() + o->numLabels());
}

// Same seed 42 for a and b, 43 for c. If all three drew from one shared source, b's orders would
// not match a's, because c's passes and the rand() calls come between them.
TEST_F(LabrixNewTest, SeededObjectsRepeatTheirShuffleEvenWhenInterleaved) {
    SeedProblem p;
    CallResult a = p.make(42), b = p.make(42), c = p.make(43);
    ASSERT_TRUE(a.ok && b.ok && c.ok);
    EXPECT_TRUE(objectOf(a.outputs[0].get())->seeded());
    std::vector<std::vector<int32_t>> ordersA, ordersB, ordersC;
    for (int pass = 0; pass < 4; ++pass) {
        // The passes alternate: 'e' on even passes, 'a' on odd passes.
        const char mode = pass % 2 ? 'a' : 'e';
        // a, then c, then rand() draws of someone else, then b: b still
        // follows a step for step.
        ordersA.push_back(orderAfterPass(a.outputs[0].get(), mode));
        ordersC.push_back(orderAfterPass(c.outputs[0].get(), mode));
        // Draws from the C library generator between a and b. A seeded object that used rand()
        // would then shuffle differently.
        for (int k = 0; k < 5; ++k) (void)rand();
        ordersB.push_back(orderAfterPass(b.outputs[0].get(), mode));
    }
    EXPECT_EQ(ordersA, ordersB);
    // A different seed gives a different sequence of orders.
    EXPECT_NE(ordersA, ordersC);
    // A third object with the same seed, built after the others ran.
    CallResult late = p.make(42);
    for (int pass = 0; pass < 4; ++pass)
        EXPECT_EQ(orderAfterPass(late.outputs[0].get(), pass % 2 ? 'a' : 'e'), ordersA[static_cast<size_t>(pass)]);
}

// a and b are unseeded and draw from rand(). Each is run right after srand(7).
TEST_F(LabrixNewTest, WithoutASeedTheShuffleDrawsFromRand) {
    // The default path is unchanged: the same srand() gives the same order,
    // and a seeded object's draws do not move rand()'s sequence.
    SeedProblem p;
    CallResult a = p.makeUnseeded(), b = p.makeUnseeded(), seeded = p.make(1);
    EXPECT_FALSE(objectOf(a.outputs[0].get())->seeded());
    srand(7);
    const std::vector<int32_t> first = orderAfterPass(a.outputs[0].get(), 'e');
    srand(7);
    // The seeded object's pass comes between srand(7) and b's pass. b matching a shows the seeded
    // pass took no values from rand().
    orderAfterPass(seeded.outputs[0].get(), 'e');
    EXPECT_EQ(orderAfterPass(b.outputs[0].get(), 'e'), first);
}

// Seeds must be integers from 0 to 2^53. 1e17 is above that; a fraction, a NaN or a negative value
// is refused. Logical and char values are not numeric scalars here.
TEST_F(LabrixNewTest, SeedValuesAreChecked) {
    SeedProblem p;
    struct Case {
        const char* name;
        Array value;
        const char* part;
    };
    std::vector<Case> cases;
    cases.push_back({"negative", makeDouble({-1}, {1, 1}), "Seed = -1 must be an integer from 0 to 2^53"});
    cases.push_back({"fraction", makeDouble({1.5}, {1, 1}), "Seed = 1.5 must be an integer"});
    cases.push_back({"NaN", makeDouble({std::nan("")}, {1, 1}), "must be an integer from 0 to 2^53"});
    cases.push_back({"too large", makeDouble({1e17}, {1, 1}), "must be an integer from 0 to 2^53"});
    cases.push_back({"two values", makeDouble({1, 2}, {1, 2}), "Seed must be a real numeric scalar"});
    cases.push_back({"text", makeChar("x"), "Seed must be a real numeric scalar (got char)"});
    cases.push_back({"logical", testhost::makeLogical({true}, {1, 1}), "Seed must be a real numeric scalar (got logical"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectErrorContains(create({p.D.get(), p.S.get(), p.seedName.get(), c.value.get()}), "Labrix:new", c.part);
        EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
    }
    // An integer class is accepted, and the largest uint32, 4294967295, is well within 2^53.
    Array big = testhost::makeNumeric(mxUINT32_CLASS, {4294967295.0}, {1, 1});
    EXPECT_TRUE(create({p.D.get(), p.S.get(), p.seedName.get(), big.get()}).ok);
}

// 'Reuse', 'ReuseMemory' and 'Tolerance': what each sets, the default budget
// (a quarter of the memory available, injected here), and every refused
// value under Labrix:new with the range expected.
TEST_F(LabrixNewTest, ReuseAndToleranceOptionsAreCheckedAndApplied) {
    SeedProblem p;
    // The problem with options given as name, value, name, value, ...
    auto make = [&](const std::vector<const mxArray*>& options) {
        std::vector<const mxArray*> inputs = {p.D.get(), p.S.get()};
        inputs.insert(inputs.end(), options.begin(), options.end());
        return create(inputs);
    };
    auto one = [](double v) { return makeDouble({v}, {1, 1}); };
    Array reuse = makeChar("Reuse"), memory = makeChar("ReuseMemory"), tolerance = makeChar("Tolerance");
    Array lower = makeChar("tolerance");
    CallResult plain = make({});
    ASSERT_TRUE(plain.ok) << plain.message;
    Lumora* o = objectOf(plain.outputs[0].get());
    // The bytes the kept state of this problem needs. Reuse is on when a budget of at least this
    // much is allowed, which is the case here by default; the default tolerance is 0.
    const size_t needed = o->reuseBytesFor();
    EXPECT_TRUE(o->reuseActive());
    EXPECT_EQ(o->tolerance(), 0.0);
    {
        Array no = testhost::makeLogical({false}, {1, 1});
        CallResult off = make({reuse.get(), no.get()});
        ASSERT_TRUE(off.ok);
        EXPECT_FALSE(objectOf(off.outputs[0].get())->reuseActive());
    }
    // Budgets of 0, needed - 1 and needed: reuse stays on only for the last. The test requires
    // bytes >= needed, so a budget equal to the need is enough.
    for (const double bytes : {0.0, static_cast<double>(needed) - 1, static_cast<double>(needed)}) {
        Array b = one(bytes);
        CallResult r = make({memory.get(), b.get()});
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(objectOf(r.outputs[0].get())->reuseActive(), bytes >= static_cast<double>(needed)) << bytes;
    }
    // The default budget: a quarter of the memory the system can give (the
    // + 3 only makes it quarter and a fraction), 1 GiB where that memory is
    // not known.
    EXPECT_EQ(defaultReuseBudget(SIZE_MAX), 1073741824.0);
    for (const size_t quarter : {needed - 1, needed}) {
        // Available memory is set to 4 * quarter + 3, and a quarter of that is quarter when
        // rounded down. With quarter = needed - 1, reuse must be off; with quarter = needed, it
        // must be on.
        const std::string available = std::to_string(4 * quarter + 3);
        setenv("LABRIX_TEST_MEMAVAILABLE", available.c_str(), 1);
        CallResult r = make({});
        // The variable is cleared at once, so later creations see this machine's real figure.
        unsetenv("LABRIX_TEST_MEMAVAILABLE");
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(objectOf(r.outputs[0].get())->reuseActive(), quarter >= needed) << available;
    }
    {
        Array b = one(0.5);
        // 'tolerance' in lower case is the same option as 'Tolerance'.
        CallResult t = make({lower.get(), b.get()});
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(objectOf(t.outputs[0].get())->tolerance(), 0.5);
    }
    struct Case {
        const mxArray* option;
        Array value;
        const char* part;
    };
    std::vector<Case> cases;
    cases.push_back({reuse.get(), one(std::nan("")), "Reuse must not be NaN"});
    cases.push_back({reuse.get(), makeChar("yes"), "Reuse must be a logical or numeric scalar"});
    cases.push_back({reuse.get(), makeDouble({1, 1}, {1, 2}), "Reuse must be a logical or numeric scalar"});
    // The upper bound is printed as 9.0072e+15, and out-of-range values are echoed as given, as
    // 1e+17 below shows.
    cases.push_back({memory.get(), one(-1), "ReuseMemory = -1 must be a number of bytes from 0 to 9.0072e+15"});
    cases.push_back({memory.get(), one(std::nan("")), "must be a number of bytes from 0 to"});
    cases.push_back({memory.get(), one(1e17), "ReuseMemory = 1e+17 must be a number of bytes from 0 to"});
    cases.push_back({memory.get(), makeChar("x"), "ReuseMemory must be a real numeric scalar, a number of bytes"});
    cases.push_back({memory.get(), makeDouble({1, 2}, {1, 2}), "(got double of other than one element)"});
    cases.push_back({tolerance.get(), one(-0.1), "Tolerance = -0.1 must be a fraction of the energy from 0 to 1"});
    cases.push_back({tolerance.get(), one(2), "Tolerance = 2 must be a fraction of the energy from 0 to 1"});
    cases.push_back({tolerance.get(), one(INFINITY), "Tolerance = inf must be a fraction of the energy from 0 to 1"});
    cases.push_back({tolerance.get(), testhost::makeLogical({true}, {1, 1}), "Tolerance must be a real numeric scalar"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        expectErrorContains(make({c.option, c.value.get()}), "Labrix:new", c.part);
    }
}

// One rule for every option: a name is a char row vector spelling one of
// the names (any case), and each option is given once; a second one is
// refused whatever its value. Messages print values and sizes as given.
TEST_F(LabrixNewTest, OptionNamesAndRepeatsFollowOneRule) {
    Array D = makeDouble(std::vector<double>(6, 0.0), {2, 3});
    Array S = makeDouble({0, 1, 1, 0}, {2, 2});
    struct Option {
        const char* name;
        const char* other_case;
        Array value;
    };
    std::vector<Option> options;
    options.push_back({"Labels", "LABELS", makeDouble({0, 1, 0}, {1, 3})});
    options.push_back({"RandomOrder", "randomorder", makeDouble({0}, {1, 1})});
    options.push_back({"Seed", "seed", makeDouble({7}, {1, 1})});
    options.push_back({"Reuse", "reuse", makeDouble({1}, {1, 1})});
    options.push_back({"ReuseMemory", "reusememory", makeDouble({1e6}, {1, 1})});
    options.push_back({"Tolerance", "TOLERANCE", makeDouble({0.1}, {1, 1})});
    options.push_back({"Connectivity", "connectivity", makeDouble({8}, {1, 1})});
    // D of size 2-by-3 is a 3-by-1 grid, four-connected by default, so Weights is W-by-H-by-2 =
    // 3-by-1-by-2. LabelCost below has L = 2 values.
    options.push_back({"Weights", "weights", makeDouble(std::vector<double>(6, 1.0), {3, 1, 2})});
    options.push_back({"LabelCost", "labelcost", makeDouble({1, 2}, {1, 2})});
    for (const Option& o : options) {
        SCOPED_TRACE(o.name);
        Array name = makeChar(o.name), again = makeChar(o.other_case);
        // Given once, under its other-case spelling, each option is accepted.
        CallResult once = create({D.get(), S.get(), again.get(), o.value.get()});
        ASSERT_TRUE(once.ok) << once.message;
        Array close = makeChar("c");
        // 'c' closes the object, so the refusals that follow can require the table to hold no live
        // object.
        ASSERT_TRUE(gate(1, {once.outputs[0].get(), close.get()}).ok);
        // Arguments are counted from 1, with D and S as 1 and 2, so the two names are arguments 3
        // and 5. The second name is spelled in the other case, so a repeat is found whatever the
        // case.
        const std::string twice = std::string("option '") + o.name +
                                  "' is given twice (arguments 3 and 5); give each option once";
        expectRefusedLeavingNothing({
            {"the same value twice", {D.get(), S.get(), name.get(), o.value.get(), again.get(), o.value.get()},
             twice.c_str()},
        });
    }
    Array seed = makeChar("Seed"), one = makeDouble({1}, {1, 1}), fraction = makeDouble({1.5}, {1, 1});
    // A NUL or a code beyond ASCII is printed as '?' in the message, and the name is unknown. A
    // NUL does not end the name early, as "Seed?x" shows.
    Array nul = testhost::makeCharCodes({'S', 'e', 'e', 'd', 0, 'x'});
    Array nulEnd = testhost::makeCharCodes({'S', 'e', 'e', 'd', 0});
    Array wide = testhost::makeCharCodes({'S', 'e', 'e', 0x164});
    // A 2-by-2 or 4-by-1 char array is not a row vector, so it is refused as a name before any
    // lookup.
    Array twoRows = testhost::makeNumeric(mxCHAR_CLASS, {'S', 'e', 'e', 'd'}, {2, 2});
    Array column = testhost::makeNumeric(mxCHAR_CLASS, {'S', 'e', 'e', 'd'}, {4, 1});
    // 0-by-0 is not a row vector and is refused as not a name. 1-by-0 is a row and reaches the
    // lookup as the unknown name ''.
    Array empty = testhost::makeNumeric(mxCHAR_CLASS, {}, {0, 0}), emptyRow = testhost::makeNumeric(mxCHAR_CLASS, {}, {1, 0});
    // 6 + 1e-15 is the next double above 6. The message prints it as 6.000000000000001, with
    // enough digits that it does not read as 6; likewise 1 + 1e-12 is printed in full below.
    Array connectivity = makeChar("Connectivity"), nearSix = makeDouble({6 + 1e-15}, {1, 1});
    Array tenth = makeDouble({0.1}, {1, 1}), label = makeDouble({0, 1 + 1e-12, 0}, {1, 3});
    Array labelsName = makeChar("Labels");
    // D of size 2-by-4-by-5 makes a 4-by-5 grid. VW then must be 4-by-5, and a 4-by-5-by-2 VW is
    // refused with its full size printed.
    Array D45 = makeDouble(std::vector<double>(40, 0.0), {2, 4, 5});
    Array HW = makeDouble(std::vector<double>(20, 1.0), {4, 5}), VW = makeDouble(std::vector<double>(40, 1.0), {4, 5, 2});
    Array S3 = makeDouble(std::vector<double>(18, 0.0), {3, 3, 2});
    expectRefusedLeavingNothing({
        {"a value refused after a good one", {D.get(), S.get(), seed.get(), one.get(), seed.get(), fraction.get()},
         "option 'Seed' is given twice (arguments 3 and 5)"},
        {"a NUL inside", {D.get(), S.get(), nul.get(), one.get()}, "unknown option 'Seed?x'"},
        {"a NUL at the end", {D.get(), S.get(), nulEnd.get(), one.get()}, "unknown option 'Seed?'"},
        {"a code beyond ASCII", {D.get(), S.get(), wide.get(), one.get()}, "unknown option 'See?'"},
        {"two rows", {D.get(), S.get(), twoRows.get(), one.get()},
         "argument 3: expected an option name, a char row vector"},
        {"a column", {D.get(), S.get(), column.get(), one.get()},
         "argument 3: expected an option name, a char row vector"},
        {"an empty name", {D.get(), S.get(), empty.get(), one.get()}, "expected an option name, a char row vector"},
        {"an empty row", {D.get(), S.get(), emptyRow.get(), one.get()}, "unknown option ''"},
        {"connectivity near 6", {D.get(), S.get(), connectivity.get(), nearSix.get()},
         "or 6, 18 or 26 for a volume (got 6.000000000000001)"},
        {"a label near 1", {D.get(), S.get(), labelsName.get(), label.get()},
         "Labels(2) = 1.000000000001 is not an integer label from 0 to 1"},
        {"VW of three dimensions", {D45.get(), S.get(), HW.get(), VW.get()},
         "VW must be W-by-H = 4-by-5, one weight per pixel (got 4-by-5-by-2)"},
        {"S of three dimensions", {D.get(), S3.get()}, "S must be L-by-L = 2-by-2, with L = size(D, 1) (got 3-by-3-by-2)"},
    });
}

// 'LabelCost': a real single or double vector of L values, each finite and
// >= 0; the object then has them (a column, a row, single or double), and
// all zeros are no label costs.
TEST_F(LabrixNewTest, LabelCostsAreCheckedAndApplied) {
    // D of size 3-by-3 is three labels on a 3-by-1 grid, with all costs zero.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    Array D = makeDouble(std::vector<double>(9, 0.0), {3, 3});
    Array S = makeDouble(std::vector<double>(9, 0.0), {3, 3});
    Array name = makeChar("LabelCost");
    struct Good {
        const char* what;
        Array value;
        bool any;
    };
    std::vector<Good> good;
    // A row or a column, double or single, gives the same stored costs. The costs are read back as
    // floats, so 2.5 is compared as 2.5f.
    good.push_back({"a row", makeDouble({1, 0, 2.5}, {1, 3}), true});
    good.push_back({"a column of singles", testhost::makeSingle({1, 0, 2.5}, {3, 1}), true});
    // All zeros leave the object with no label costs, so hasLabelCosts() is false.
    good.push_back({"zeros", makeDouble({0, 0, 0}, {1, 3}), false});
    for (const Good& g : good) {
        SCOPED_TRACE(g.what);
        CallResult r = create({D.get(), S.get(), name.get(), g.value.get()});
        ASSERT_TRUE(r.ok) << r.message;
        const Lumora* o = objectOf(r.outputs[0].get());
        ASSERT_EQ(o->hasLabelCosts(), g.any);
        if (g.any) {
            EXPECT_EQ(std::vector<float>(o->labelCosts(), o->labelCosts() + 3), (std::vector<float>{1, 0, 2.5f}));
        }
        Array close = makeChar("c");
        // Closed at once, so the refusals below can check that no persistent block is left.
        ASSERT_TRUE(gate(1, {r.outputs[0].get(), close.get()}).ok);
    }
    Array two = makeDouble({1, 2}, {1, 2}), square = makeDouble({1, 2, 3, 4}, {2, 2});
    // Three values along the third dimension are refused: a vector must be a row or a column.
    // int32 is refused for its class.
    Array block = makeDouble({1, 2, 3}, {1, 1, 3}), ints = makeInt32({1, 2, 3}, {1, 3});
    Array negative = makeDouble({1, -2, 3}, {1, 3}), nanCost = makeDouble({1, 2, nan}, {3, 1});
    // 1e300 is finite as a double but cannot be held as a single, so it is refused.
    Array infCost = makeDouble({inf, 2, 3}, {1, 3}), huge = makeDouble({1, 1e300, 3}, {1, 3});
    Array minusInf = makeDouble({1, 2, -inf}, {1, 3});
    Array complexCost = testhost::makeComplex({{1, 1}, {0, 0}, {0, 0}}, {1, 3});
    Array sparse = testhost::makeSparse(1, 3, {{0, 0, 1}});
    Array text = makeChar("abc");
    expectRefusedLeavingNothing({
        {"two values for three labels", {D.get(), S.get(), name.get(), two.get()},
         "LabelCost must be a vector of L = 3 values, one cost per label (got 1-by-2)"},
        {"a matrix", {D.get(), S.get(), name.get(), square.get()}, "LabelCost must be a vector of L = 3 values"},
        {"three values along the third dimension", {D.get(), S.get(), name.get(), block.get()}, "(got 1-by-1-by-3)"},
        {"int32", {D.get(), S.get(), name.get(), ints.get()},
         "LabelCost must be a real double or single array (got int32)"},
        {"text", {D.get(), S.get(), name.get(), text.get()}, "LabelCost must be a real double or single array (got char)"},
        {"complex", {D.get(), S.get(), name.get(), complexCost.get()}, "LabelCost must be real, not complex"},
        {"sparse", {D.get(), S.get(), name.get(), sparse.get()}, "LabelCost must be a full array, not sparse"},
        {"negative", {D.get(), S.get(), name.get(), negative.get()},
         "LabelCost(2) is -2; label costs must be finite and >= 0"},
        {"NaN", {D.get(), S.get(), name.get(), nanCost.get()}, "LabelCost(3) is NaN"},
        {"Inf", {D.get(), S.get(), name.get(), infCost.get()}, "LabelCost(1) is Inf"},
        {"-Inf", {D.get(), S.get(), name.get(), minusInf.get()}, "LabelCost(3) is -Inf"},
        {"beyond single", {D.get(), S.get(), name.get(), huge.get()}, "LabelCost(2) is beyond the single range"},
    });
}

// D's table is 64 * 100 * 50 floats = 320,000 * 4 bytes = 1.28 MB. The build is tried with a
// single D, a double D, and a double D with HW and VW.
TEST_F(LabrixNewTest, CreationHoldsNoCopyOfDBesideTheObject) {
    // 64 labels on a 100-by-50 grid: D's table is 1.28 MB, HW and VW 40 KB.
    // The peak of the module's memory is the object itself and readers'
    // small scratch, far from the tables of a copy-then-copy build.
    const size_t L = 64, W = 100, H = 50;
    std::vector<float> d(L * W * H);
    // Values 0 to 6 are exact in single and in double, so every form holds the same costs.
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>(i % 7);
    // W-by-H ones, used as both HW and VW in the weighted form.
    Array hw = makeDouble(std::vector<double>(W * H, 1.0), {W, H});
    for (const int form : {0, 1, 2}) {
        const bool asDouble = form != 0, weighted = form == 2;
        SCOPED_TRACE(weighted ? "double D, HW, VW" : asDouble ? "double D" : "single D");
        Array D = asDouble ? makeDouble(std::vector<double>(d.begin(), d.end()), {L, W, H})
                           : testhost::makeSingle(d, {L, W, H});
        Array S = makeDouble(std::vector<double>(L * L, 1.0), {L, L});
        // The peak is measured from this point. before excludes what earlier forms left, though
        // those were destroyed.
        testhost::resetPeakBytes();
        const size_t before = testhost::livePersistentBytes();
        CallResult r = weighted ? create({D.get(), S.get(), hw.get(), hw.get()}) : create({D.get(), S.get()});
        ASSERT_TRUE(r.ok) << r.message;
        const size_t owned = objectOf(r.outputs[0].get())->ownedBytes();
        // Persistent growth during creation is exactly what the object says it owns: no other
        // persistent block remains.
        EXPECT_EQ(testhost::livePersistentBytes() - before, owned);
        // The smoothness table is read once into scratch (L * L floats).
        EXPECT_LE(testhost::peakBytes() - before, owned + L * L * sizeof(float) + 4096);
        const ProblemShape shape = gridShape(int32_t(L), int32_t(W), int32_t(H));
        // The creation estimate, for the weighted form with 2 as that call passes and with the
        // reuse start bytes for a budget of 1e18, must cover what was actually owned.
        EXPECT_GE(creationBytes(shape, weighted ? 2 : 0, false, 0, reuseStartBytes(shape, true, 1e18)), owned);
        // Destroys the object so the next form starts from the same persistent bytes.
        HandleTable::destroyAll();
    }
}

TEST_F(LabrixNewTest, EstimateCoversEveryFormOfObject) {
    // D of size 3-by-8-by-5 is a 40-pixel grid, and Dg of size 3-by-40 is a 40-node graph of the
    // same data.
    Array D = makeDouble(std::vector<double>(3 * 40, 0.5), {3, 8, 5});
    Array Dg = makeDouble(std::vector<double>(3 * 40, 0.5), {3, 40});
    Array S = makeDouble({0, 1, 2, 1, 0, 1, 2, 1, 0}, {3, 3});
    Array W = makeDouble(std::vector<double>(40, 1.0), {8, 5});
    std::vector<testhost::Triplet> pairs;
    // For each i, j runs i + 1, i + 4, i + 7 and so on below 40, which gives 273 pairs in all.
    // pairs.size() passes that count to the estimate.
    for (size_t i = 0; i < 40; ++i)
        for (size_t j = i + 1; j < 40; j += 3) pairs.push_back({i, j, 1.0});
    Array G = testhost::makeSparse(40, 40, pairs);
    const ProblemShape grid = gridShape(3, 8, 5), graph = gridShape(3, 40, 1);
    struct Case {
        const char* name;
        std::vector<const mxArray*> inputs;
        size_t estimate;
    };
    const std::vector<Case> cases = {
        {"grid", {D.get(), S.get()}, creationBytes(grid, 0, false, 0, reuseStartBytes(grid, true, 1e18))},
        {"weighted grid", {D.get(), S.get(), W.get(), W.get()},
         creationBytes(grid, 2, false, 0, reuseStartBytes(grid, true, 1e18))},
        {"graph", {Dg.get(), S.get(), G.get()},
         creationBytes(graph, 0, true, pairs.size(), reuseStartBytes(graph, true, 1e18))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallResult r = create(c.inputs);
        ASSERT_TRUE(r.ok) << r.message;
        // Each form's estimate is an upper bound on what the built object owns.
        EXPECT_GE(c.estimate, objectOf(r.outputs[0].get())->ownedBytes());
        HandleTable::destroyAll();
    }
    // Sizes near INT32_MAX with SIZE_MAX pairs must make the estimate saturate at SIZE_MAX rather
    // than wrap to a small number.
    const size_t huge = creationBytes(ProblemShape{INT32_MAX, INT32_MAX, 1, 1, INT32_MAX, false}, 13, true, SIZE_MAX, 0);
    EXPECT_EQ(huge, SIZE_MAX);
}

// The NaN at D(1) would be refused if D were read, so a memory refusal shows the check ran first.
TEST_F(LabrixNewTest, ADThatWillNotFitIsRefusedBeforeItIsRead) {
    // D holds a NaN: a refusal for memory comes before D is read. Without
    // reuse nothing of it is counted, and the figure needs no budget.
    Array D = makeDouble({std::nan(""), 0, 0, 0, 0, 0, 0, 0}, {2, 4});
    Array S = makeDouble({0, 1, 1, 0}, {2, 2});
    Array reuse = makeChar("Reuse"), off = testhost::makeLogical({false}, {1, 1});
    // With reuse off the reuse term is 0. That figure is what creation with 'Reuse' false must fit
    // into.
    const size_t needed = creationBytes(gridShape(2, 4, 1), 0, false, 0, 0);
    struct Case {
        size_t available;
        const char* part;
    };
    // needed - 1 and 0 are refused for memory. Exactly needed passes the memory check and reaches
    // D, where the NaN is found, so the check is available >= needed.
    for (const Case& c : {Case{needed - 1, "memory is available"}, Case{0, "0.0 MB (0 bytes) of memory"},
                          Case{needed, "D(1) is NaN"}}) {
        SCOPED_TRACE(c.available);
        setenv("LABRIX_TEST_MEMAVAILABLE", std::to_string(c.available).c_str(), 1);
        CallResult r = create({D.get(), S.get(), reuse.get(), off.get()});
        unsetenv("LABRIX_TEST_MEMAVAILABLE");
        expectErrorContains(r, "Labrix:new", c.part);
        if (c.available < needed) {
            // The memory message gives the need in MB to one decimal and in exact bytes, so a
            // small object shows as 0.0 MB with its byte count.
            expectErrorContains(r, "Labrix:new", "the object needs about 0.0 MB (" + std::to_string(needed) + " bytes) (4 bytes per pixel and label, plus its other tables), but only ");
        }
        EXPECT_EQ(testhost::livePersistentBlocks(), 0u);
        EXPECT_EQ(testhost::liveCallBlocks(), 0u);
    }
    // This machine's own figure is known and large enough for small objects.
    EXPECT_GT(availableMemoryBytes(), needed);
}

// The control groups' limits, v2 and v1, read from a tree laid out as
// /sys/fs/cgroup is: the least room under the process's group and every
// group above it; "max", a v1 "no limit" and missing files play no part.
TEST_F(LabrixNewTest, AvailableMemoryHeedsTheControlGroupsLimits) {
    // A tree in a temporary directory takes the place of /sys/fs/cgroup. mkdtemp fills in the
    // XXXXXX in place, and the tree is passed to cgroupLeftBytes as its root.
    char root[] = "/tmp/labrix_cgroup_XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::vector<std::string> made;
    // Writes one file under root + dir, first creating each directory on the way. Every path it
    // makes is recorded in made, so that cleanup can remove only what this test created.
    const auto file = [&](const std::string& dir, const char* name, const char* text) {
        std::string path = root;
        // At each '/' and at the end, the prefix is made: for "/a/b", first "/a", then "/a/b".
        // mkdir fails on a directory that already exists, so each directory is recorded once.
        for (size_t at = 1; at <= dir.size(); ++at)
            if (at == dir.size() || dir[at] == '/') {
                const std::string sub = path + dir.substr(0, at);
                if (mkdir(sub.c_str(), 0700) == 0) made.push_back(sub);
            }
        const std::string name_path = path + dir + "/" + name;
        FILE* f = std::fopen(name_path.c_str(), "w");
        ASSERT_NE(f, nullptr) << name_path;
        std::fputs(text, f);
        std::fclose(f);
        made.push_back(name_path);
    };
    file("/a", "memory.max", "500000\n");
    file("/a", "memory.current", "450000\n");
    file("/a/b", "memory.max", "1000000\n");
    file("/a/b", "memory.current", "400000\n");
    file("/c", "memory.max", "max\n");
    file("/c", "memory.current", "400000\n");
    file("/unified/u", "memory.max", "7000\n");
    file("/unified/u", "memory.current", "1000\n");
    file("/memory/g", "memory.limit_in_bytes", "3000000\n");
    file("/memory/g", "memory.usage_in_bytes", "1000000\n");
    file("/memory/g/h", "memory.limit_in_bytes", "9223372036854771712\n");
    file("/memory/g/h", "memory.usage_in_bytes", "5\n");
    file("/cpu,memory/x", "memory.limit_in_bytes", "800\n");
    file("/cpu,memory/x", "memory.usage_in_bytes", "900\n");
    struct Case {
        const char* cgroup;
        size_t left;
    };
    const Case cases[] = {
        {"0::/a/b\n", 50000},                   // the parent's limit is the tighter
        {"0::/a/b/gone\n", 50000},              // a group without files: its parents count
        {"0::/c\n", SIZE_MAX},                  // "max": no limit
        {"0::/u\n", 6000},                      // v2 beside v1 hierarchies
        {"4:memory:/g/h\n0::/\n", 2000000},     // v1: h has no limit, g has
        {"5:cpu,memory:/x\n", 0},               // over its limit: nothing left
        {"3:cpu,cpuacct:/a\n1:name=systemd:/\n", SIZE_MAX},
        {"", SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(cgroupLeftBytes(c.cgroup, root), c.left);
    }
    // Reverse order removes files before their directories and children before parents. mkdtemp's
    // own directory is removed last.
    for (auto it = made.rbegin(); it != made.rend(); ++it) std::remove(it->c_str());
    rmdir(root);
}

// Under an address-space limit (ulimit -v), in a child process: the figure
// is what the limit leaves, and the default budget of reuse follows it, so
// an object whose kept state would not fit in a quarter of it keeps none.
TEST_F(LabrixNewTest, AvailableMemoryHeedsTheAddressSpaceLimit) {
    // 26-connected volume, 4000 voxels, 120 labels: D is 1.9 MB, the kept
    // flows 60 bytes per voxel and label, 28.8 MB.
    const size_t L = 120, X = 20, Y = 20, Z = 10;
    Array D = makeDouble(std::vector<double>(L * X * Y * Z, 1.0), {L, X, Y, Z});
    Array S = makeDouble(std::vector<double>(L * L, 1.0), {L, L});
    Array connectivity = makeChar("Connectivity"), c26 = makeDouble({26}, {1, 1});
    // Builds the 26-connected problem, reports whether reuse came out on, and destroys the object
    // either way.
    const auto reuses = [&] {
        CallResult r = create({D.get(), S.get(), connectivity.get(), c26.get()});
        const bool kept = r.ok && objectOf(r.outputs[0].get())->reuseActive();
        HandleTable::destroyAll();
        return kept;
    };
    // Clears any injected figure, so both this check and the child read the real limits.
    unsetenv("LABRIX_TEST_MEMAVAILABLE");
    // Reuse is expected on only where a quarter of this machine's available memory is well over
    // the 28.8 MB the kept state needs.
    if (availableMemoryBytes() / 4 > 64000000) {
        EXPECT_TRUE(reuses());
    }
    // Runs in the child process that EXPECT_EXIT makes, so the address-space limit never reaches
    // the test process.
    const auto child = [&] {
        FILE* f = std::fopen("/proc/self/status", "r");
        unsigned long long vm_kib = 0;
        char line[256];
        while (f && std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmSize: %llu kB", &vm_kib) == 1) break;
        if (f) std::fclose(f);
        // 96 MiB = 100,663,296 bytes. A quarter of it, 24 MiB, is below the 28.8 MB of kept flows,
        // so the default budget must decline reuse.
        const rlim_t room = 96ull << 20;
        struct rlimit limit = {vm_kib * 1024 + room, vm_kib * 1024 + room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        const size_t left = addressSpaceLeftBytes();
        // The figure must be no more than the room set and more than half of it. The room already
        // in use by the time of the call takes some of it, and availableMemoryBytes() may not
        // exceed what the limit leaves.
        const bool figure = left <= room && left > room / 2 && availableMemoryBytes() <= left;
        const bool declined = !reuses();
        std::fprintf(stderr, "left %zu, reuse declined %d\n", left, static_cast<int>(declined));
        // _Exit ends the child without running destructors or exit handlers. Code 0 means both
        // checks held, 1 means one failed and 2 that the limit could not be set.
        std::_Exit(figure && declined ? 0 : 1);
    };
    // Only exit code 0 passes. The empty pattern accepts any stderr, where the child prints its
    // figures for a failing run.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
