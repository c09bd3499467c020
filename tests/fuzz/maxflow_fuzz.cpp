// Fuzz target for the max-flow engine: random graphs with zero, tiny, equal
// and negative terminal capacities, nodes without arcs, parallel arcs, and
// now and then a hub node joined to up to a thousand or more others. Every solved
// graph must carry its certificate (the flow equals the capacity of the
// reported cut, no residual arc leaves the source side, the source side is
// what the source reaches); every graph off the hub must also find
// the reference max-flow's value exactly (capacities are small integers or
// dyadic fractions, so every sum is exact). Any number of arcs may meet at
// one node, so every graph in range must be solved.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cutengine/flow_graph.h"
#include "fuzz_input.h"
#include "host_call.h"
#include "support/flow_certificate.h"

namespace {

// Zero, small integers, or tiny dyadic fractions: every sum the solver
// forms stays exact in single precision, so the flow must equal the
// reference's to the bit.
double capacity(FuzzInput& r, bool integral) {
    const int k = r.below(16);
    if (k < 4) return 0;
    if (k < 13 || integral) return static_cast<double>(r.below(9));
    static const double tiny[] = {1.0 / 1024, 1.0 / 65536, 0.5, 0.25};
    return tiny[r.below(4)];
}

// Magnitudes up to the single-precision limit, Inf and NaN now and then.
double extremeCapacity(FuzzInput& r) {
    const int k = r.below(32);
    if (k < 4) return 0;
    if (k == 4) return INFINITY;
    if (k == 5) return NAN;
    if (k < 12) return static_cast<double>(r.below(9));
    const double mantissa = 1 + r.below(1024) / 1024.0 * 2.4;
    return static_cast<double>(static_cast<float>(mantissa * std::pow(10.0, 28 + r.below(11))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput r(data, size);
    const bool integral = r.below(4) != 0;
    const bool hub = r.below(8) == 0;
    const bool extreme = !hub && r.below(4) == 0;
    auto draw = [&]() { return extreme ? extremeCapacity(r) : capacity(r, integral); };
    FlowProblem p;
    const int n = hub ? 1010 + r.below(30) : 1 + r.below(40);
    for (int v = 0; v < n; ++v) p.addNode();
    const int terminals = hub ? 20 : r.below(2 * n + 1);
    for (int k = 0; k < terminals; ++k) {
        const double s = draw(), t = draw();
        const int sign = r.below(6) == 0 ? -1 : 1;  // negative weights fold into the constant
        p.addTerminal(r.below(n), sign * s, sign * t);
    }
    if (hub) {
        // Node 0 joined to nearly every other node, out or in or both.
        const int mode = r.below(3);
        for (int v = 1; v < n; ++v) {
            if (mode != 1) p.addEdge(0, v, 1 + r.below(3), r.below(2));
            if (mode != 0) p.addEdge(v, 0, 1 + r.below(3), 0);
        }
    }
    const int edges = r.below(3 * n + 1);
    for (int k = 0; k < edges; ++k) {
        const int a = r.below(n), b = r.below(n);
        if (a == b) continue;  // the engine takes no edge from a node to itself
        const double f = draw(), bk = draw();
        p.addEdge(a, b, f, bk);
    }


    double flow = 0;
    std::string certificate;
    testhost::CallResult result = testhost::capture([&] {
        FlowGraph* g = FlowGraph::create(mexErrMsgTxt);
        std::vector<FlowGraph::NodeId> nodes = buildGraph(*g, p);
        flow = g->maxflow();
        ::testing::AssertionResult ok = checkCertificate(*g, nodes, p, flow);
        if (!ok) certificate = ok.message();
        delete g;
    });
    if (testhost::liveCallBlocks() != 0) violated("graph memory survived the call");
    if (extreme) {
        // The engine's bound, recomputed: the magnitudes as the graph got them.
        double bound = 0;
        auto magnitude = [](double v) { return std::fabs(static_cast<double>(static_cast<float>(v))); };
        for (size_t v = 0; v < p.source.size(); ++v)
            if (p.source[v] != 0 || p.sink[v] != 0) bound += magnitude(p.source[v]) + magnitude(p.sink[v]);
        for (const RecordedEdge& e : p.edges) bound += magnitude(e.forward) + magnitude(e.backward);
        const bool outOfRange = !(bound <= kCapacityLimit);
        if (outOfRange != !result.ok) violated("range refusal does not match the bound: " + result.message);
        if (outOfRange && result.message.find("too large for single precision") == std::string::npos)
            violated("refused with the wrong message: " + result.message);
        // In range, the solve completes with a finite flow; the certificate
        // is not asked for, since its tolerance is for sums of small values.
        if (!outOfRange && !std::isfinite(flow)) violated("flow not finite");
        return 0;
    }
    if (!result.ok) violated("solve failed: " + result.message);
    if (!certificate.empty()) violated("certificate: " + certificate);
    if (!hub) {
        const ReferenceResult ref = referenceMaxflow(p);
        if (flow != ref.value) violated("flow " + std::to_string(flow) + ", reference " + std::to_string(ref.value));
    }
    return 0;
}
