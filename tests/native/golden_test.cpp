// Golden results of the moves: fixed-seed problems of every graph kind and
// cost form, with integer costs (every sum exact, so the labelling is a
// function of the cuts alone), run through the drivers, single moves and
// the subset move, compared bit for bit with tests/native/golden/moves.golden.
// The file was recorded from the code before the engine and the move
// builders were reworked for speed; any change of a cut shows here.
//
// To record it anew (only when a change of results is intended):
//   LABRIX_GOLDEN_WRITE=tests/native/golden/moves.golden build/tests/native/golden_test
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/labrix_testing.h"
#include "support/move_reference.h"

namespace {

// The labelling as a 64-bit FNV-1a digest: a one-pixel change shows, and
// the file stays small.
std::string labelsDigest(const Lumora& o) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t l : labelsOf(o)) {
        h ^= static_cast<uint64_t>(l);
        h *= 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string describeShape(const MoveProblem& m) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %dx%d L=%d data=%d smooth=%d", m.grid ? "grid" : "graph", m.W, m.H, m.L,
                  static_cast<int>(m.data_form), static_cast<int>(m.smooth_form));
    return text;
}

std::string energyText(Lumora& o) {
    char text[96];
    std::snprintf(text, sizeof text, "%.9g %.9g", static_cast<double>(o.dataEnergy()),
                  static_cast<double>(o.smoothnessEnergy()));
    return text;
}

// Every case's results, one line each; reuse builds every object with its
// moves resumed and skipped (move_reuse.h), and threads > 1 splits every
// fresh grid solve however small (gridflow/parallel_solve.h): neither may
// change a result.
std::vector<std::string> goldenLines(bool reuse, int32_t threads) {
    std::vector<std::string> lines;
    std::mt19937 rng(20261212);
    struct Shape {
        bool grid;
        int32_t W, H, L;
    };
    const Shape shapes[] = {{true, 37, 29, 5}, {true, 64, 48, 12}, {true, 120, 1, 4}, {false, 700, 1, 6}};
    const DataForm dataForms[] = {DataForm::Table, DataForm::PixelFn, DataForm::CoordFn};
    const SmoothForm smoothForms[] = {SmoothForm::Table, SmoothForm::WeightedTable, SmoothForm::PixelFn,
                                      SmoothForm::CoordFns};
    for (const Shape& shape : shapes) {
        for (DataForm data : dataForms) {
            if (!shape.grid && data == DataForm::CoordFn) continue;
            for (SmoothForm smooth : smoothForms) {
                if (!shape.grid && (smooth == SmoothForm::WeightedTable || smooth == SmoothForm::CoordFns)) continue;
                const MoveProblem m = integerProblem(rng, shape.grid, data, smooth, shape.W, shape.H, shape.L);
                for (const char* run : {"expansion", "swap", "moves", "subset", "shuffled"}) {
                    if (std::string(run) == "subset" && !(shape.grid && smooth == SmoothForm::Table)) continue;
                    std::string line = describeShape(m) + " " + run + ": ";
                    Lumora* o = nullptr;
                    testhost::CallResult r = testhost::capture([&] {
                        o = makeObject(m);
                        o->setReuse(reuse, 1e12);
                        ASSERT_EQ(o->reuseActive(), reuse);
                        o->setThreads(threads);
                        o->setParallelMinPixels(0);
                        const std::string what = run;
                        if (what == "expansion") {
                            o->expansion();
                        } else if (what == "swap") {
                            o->swap();
                        } else if (what == "moves") {
                            for (int32_t a = m.L - 1; a >= 0; --a) o->expandOnLabel(a);
                            for (int32_t a = 0; a + 1 < m.L; ++a) o->swapLabels(a, a + 1);
                        } else if (what == "subset") {
                            std::vector<int32_t> list;
                            std::mt19937 pick(static_cast<unsigned>(m.N));
                            for (int32_t p = 0; p < m.N; ++p)
                                if (pick() % 3 == 0) list.push_back(p);
                            for (int32_t a = 0; a < m.L; ++a)
                                o->expandOnLabelAt(a, list.data(), static_cast<int32_t>(list.size()));
                        } else {
                            // The label shuffle draws from the C library's
                            // generator, seeded here for a repeatable order.
                            o->setRandomLabelOrder(true);
                            srand(7);
                            o->expansion(2);
                            o->swap(1);
                        }
                    });
                    if (!r.ok) {
                        line += "error " + r.id;
                    } else {
                        line += energyText(*o) + " " + labelsDigest(*o);
                    }
                    delete o;
                    lines.push_back(line);
                }
            }
        }
    }
    return lines;
}

// (reuse, threads)
class Golden : public ::testing::TestWithParam<std::tuple<bool, int32_t>> {};

TEST_P(Golden, MovesGiveTheRecordedLabellingsAndEnergies) {
    const std::vector<std::string> lines = goldenLines(std::get<0>(GetParam()), std::get<1>(GetParam()));
    if (const char* out = std::getenv("LABRIX_GOLDEN_WRITE")) {
        std::ofstream file(out);
        for (const std::string& l : lines) file << l << "\n";
        GTEST_SKIP() << "recorded " << lines.size() << " lines to " << out;
    }
    std::ifstream file(std::string(LABRIX_SOURCE_DIR) + "/tests/native/golden/moves.golden");
    ASSERT_TRUE(file.good()) << "golden file missing";
    std::vector<std::string> recorded;
    for (std::string l; std::getline(file, l);) recorded.push_back(l);
    ASSERT_EQ(recorded.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(recorded[i].substr(0, recorded[i].find(':')));
        EXPECT_EQ(lines[i], recorded[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndReused, Golden, ::testing::Combine(::testing::Bool(), ::testing::Values(1, 2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int32_t>>& info) {
                             return std::string(std::get<0>(info.param) ? "Reused" : "Plain") + "Threads" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
