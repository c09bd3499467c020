// GridBlocks: how the grid solver numbers the pixels of an X by Y by Z grid
// (grid_neighbourhood.h) so that the neighbours of a pixel in every
// direction lie close to it in memory.
//
// The grid is cut into blocks of 2^sx by 2^sy by 2^sz pixels, at most 64 in
// all (8 by 8 on a 2-D grid, 4 by 4 by 4 in a volume, narrower along a side
// shorter than that). Blocks follow each other x fastest, then y, then z;
// within a block its pixels follow each other x fastest. So node n of the
// solver is the pixel at local coordinates (n & mx, n >> sx & my,
// n >> sxy & mz) of block n >> sb, and a step along an axis is +-1 (x),
// +-2^sx (y) or +-2^sxy (z) inside a block and a constant jump across a
// block's face. The blocks along each axis cover the grid, so the last ones
// may reach past its side: the nodes there are padding, which the solver
// keeps at a label no move makes a variable, so no capacity leads to them.
//
// Per block the geometry keeps the pixel index of its first node (so a node's
// pixel index costs a shift, a mask and a multiply-add per axis, no
// division) and which of its six face neighbours exist (so a step off the
// grid is never taken, also where the grid's side falls on a block's face).
//
// Invariant: nodes = blocks << sb fits a uint32 node index with room for
// one past the end (refused by fits() otherwise); every block's first node
// lies inside the grid.
#ifndef LABRIX_GRIDFLOW_GRID_BLOCKS_H
#define LABRIX_GRIDFLOW_GRID_BLOCKS_H

#include <cstddef>
#include <cstdint>

#include "gridflow/grid_neighbourhood.h"

struct GridBlocks {
    // Which face neighbours of a block exist.
    static const uint8_t kNegX = 1, kPosX = 2, kNegY = 4, kPosY = 8, kNegZ = 16, kPosZ = 32;

    int32_t X, Y, Z;
    uint32_t sx, sy, sz;  // log2 of a block's extent along x, y, z
    uint32_t mx, my, mz;  // extent - 1, the masks of the local coordinates
    uint32_t sxy, sb;     // sx + sy and sx + sy + sz: the shifts of local z and of the block index
    uint32_t nbx, nby, nbz;
    uint32_t blocks;
    uint32_t nodes;
    // The index step of +1 along an axis across a block's face: to the next
    // block along that axis, back to local coordinate 0.
    uint32_t cross_x, cross_y, cross_z;
    int64_t XY;
    int32_t* base;   // per block: the pixel index of its first node
    uint8_t* edges;  // per block: k* flags of the face neighbours that exist

    // The shape for a grid (volume: a 3-D neighbourhood): the largest
    // blocks (at most 64 nodes) whose padding stays within a sixteenth of
    // the pixels, among those the one with the most even sides (8 by 8, 4
    // by 4 by 4 on large grids), then the fewest nodes; where every shape
    // pads more, the one with the fewest nodes.
    static GridBlocks shapeFor(int32_t X, int32_t Y, int32_t Z, bool volume) {
        GridBlocks g{};
        g.X = X;
        g.Y = Y;
        g.Z = Z;
        const auto over = [](int64_t n, uint32_t s) { return ((n + (int64_t(1) << s) - 1) >> s) << s; };
        const int64_t pixels = static_cast<int64_t>(X) * Y * Z;
        uint32_t bits[3] = {0, 0, 0};
        int64_t best_nodes = -1;
        int best_total = -1, best_spread = 0;
        bool best_fits = false;
        const uint32_t zmax = volume ? 6 : 0;
        for (uint32_t bx = 0; bx <= 6; ++bx)
            for (uint32_t by = 0; bx + by <= 6; ++by)
                for (uint32_t bz = 0; bz <= zmax && bx + by + bz <= 6; ++bz) {
                    const int64_t nodes = over(X, bx) * over(Y, by) * over(Z, bz);
                    const bool fits = nodes - pixels <= pixels / 16;
                    const int total = static_cast<int>(bx + by + bz);
                    const uint32_t hi = bx > by ? (bx > bz ? bx : bz) : (by > bz ? by : bz);
                    const uint32_t lo = bx < by ? (bx < bz ? bx : bz) : (by < bz ? by : bz);
                    const int spread = static_cast<int>(hi - (volume ? lo : (bx < by ? bx : by)));
                    bool better;
                    if (best_nodes < 0) better = true;
                    else if (fits != best_fits) better = fits;
                    else if (fits && total != best_total) better = total > best_total;
                    else if (fits && spread != best_spread) better = spread < best_spread;
                    else if (nodes != best_nodes) better = nodes < best_nodes;
                    else if (total != best_total) better = total > best_total;
                    else better = spread < best_spread;
                    if (!better) continue;
                    bits[0] = bx;
                    bits[1] = by;
                    bits[2] = bz;
                    best_nodes = nodes;
                    best_total = total;
                    best_spread = spread;
                    best_fits = fits;
                }
        g.sx = bits[0];
        g.sy = bits[1];
        g.sz = bits[2];
        g.mx = (1u << g.sx) - 1;
        g.my = (1u << g.sy) - 1;
        g.mz = (1u << g.sz) - 1;
        g.sxy = g.sx + g.sy;
        g.sb = g.sxy + g.sz;
        const auto count = [](int64_t n, uint32_t s) { return static_cast<uint64_t>((n + (int64_t(1) << s) - 1) >> s); };
        const uint64_t nbx = count(X, g.sx), nby = count(Y, g.sy), nbz = count(Z, g.sz);
        const uint64_t blocks = nbx * nby * nbz;
        const uint64_t nodes = blocks << g.sb;
        // Too large for node indices: nodes stays 0 and fits() is false.
        if (X <= 0 || Y <= 0 || Z <= 0 || nodes >= UINT32_MAX) return g;
        g.nbx = static_cast<uint32_t>(nbx);
        g.nby = static_cast<uint32_t>(nby);
        g.nbz = static_cast<uint32_t>(nbz);
        g.blocks = static_cast<uint32_t>(blocks);
        g.nodes = static_cast<uint32_t>(nodes);
        const uint32_t size = 1u << g.sb;
        g.cross_x = size - g.mx;
        g.cross_y = g.nbx * size - (g.my << g.sx);
        g.cross_z = g.nbx * g.nby * size - (g.mz << g.sxy);
        g.XY = static_cast<int64_t>(X) * Y;
        return g;
    }

    bool fits() const { return nodes != 0; }

    // The node one step (dx, dy, dz) from node n, which must lie inside the
    // grid: only the axes the step moves along are looked at.
    template <int dx, int dy, int dz>
    LABRIX_ALWAYS_INLINE uint32_t stepFrom(uint32_t n) const {
        uint32_t d = 0;
        if (dx != 0) {
            const uint32_t lx = n & mx;
            if (dx > 0) d += lx == mx ? cross_x : 1;
            else d -= lx == 0 ? cross_x : 1;
        }
        if (dy != 0) {
            const uint32_t ly = (n >> sx) & my;
            const uint32_t inside = 1u << sx;
            if (dy > 0) d += ly == my ? cross_y : inside;
            else d -= ly == 0 ? cross_y : inside;
        }
        if (dz != 0) {
            const uint32_t lz = (n >> sxy) & mz;
            const uint32_t inside = 1u << sxy;
            if (dz > 0) d += lz == mz ? cross_z : inside;
            else d -= lz == 0 ? cross_z : inside;
        }
        return n + d;
    }

    // Fills the per-block tables (blocks entries each).
    void fillBlocks(int32_t* block_base, uint8_t* block_edges) {
        base = block_base;
        edges = block_edges;
        uint32_t b = 0;
        for (uint32_t bz = 0; bz < nbz; ++bz)
            for (uint32_t by = 0; by < nby; ++by)
                for (uint32_t bx = 0; bx < nbx; ++bx, ++b) {
                    const int64_t x0 = static_cast<int64_t>(bx) << sx;
                    const int64_t y0 = static_cast<int64_t>(by) << sy;
                    const int64_t z0 = static_cast<int64_t>(bz) << sz;
                    base[b] = static_cast<int32_t>(x0 + X * (y0 + Y * z0));
                    edges[b] = static_cast<uint8_t>((bx > 0 ? kNegX : 0) | (bx + 1 < nbx ? kPosX : 0) |
                                                    (by > 0 ? kNegY : 0) | (by + 1 < nby ? kPosY : 0) |
                                                    (bz > 0 ? kNegZ : 0) | (bz + 1 < nbz ? kPosZ : 0));
                }
    }

    // The grid's slowest axis (y on a 2-D grid, z in a volume of more than
    // one slice, whatever its blocks' depth) cuts it into slabs of whole
    // blocks, each slabBlocks() blocks one after the other: the ranges that
    // a solve can split the grid into. Slab s starts at pixel row
    // slabRow(s), a row being y + Y * z.
    uint32_t slabs() const { return Z > 1 ? nbz : nby; }
    uint32_t slabBlocks() const { return Z > 1 ? nbx * nby : nbx; }
    int64_t slabRow(uint32_t s) const {
        return Z > 1 ? (static_cast<int64_t>(s) << sz) * Y : static_cast<int64_t>(s) << sy;
    }

    // The node of pixel (x, y, z).
    LABRIX_ALWAYS_INLINE uint32_t nodeAt(uint32_t x, uint32_t y, uint32_t z) const {
        return rowNode(y, z) + columnPart(x);
    }
    // The node of pixel (0, y, z), and what column x adds to it.
    LABRIX_ALWAYS_INLINE uint32_t rowNode(uint32_t y, uint32_t z) const {
        return ((((z >> sz) * nby + (y >> sy)) * nbx) << sb) + ((z & mz) << sxy) + ((y & my) << sx);
    }
    LABRIX_ALWAYS_INLINE uint32_t columnPart(uint32_t x) const { return ((x >> sx) << sb) + (x & mx); }

    // The pixel index of node n (n inside the grid).
    LABRIX_ALWAYS_INLINE int32_t pixelOf(uint32_t n) const {
        const int64_t p = base[n >> sb] + static_cast<int64_t>(n & mx) + X * static_cast<int64_t>((n >> sx) & my) +
                          XY * static_cast<int64_t>((n >> sxy) & mz);
        return static_cast<int32_t>(p);
    }
    // Whether node n lies inside the grid (padding does not).
    bool inside(uint32_t n) const {
        const uint32_t b = n >> sb;
        const uint32_t bx = b % nbx, by = (b / nbx) % nby, bz = b / nbx / nby;
        return (static_cast<int64_t>(bx << sx) + (n & mx)) < X && (static_cast<int64_t>(by << sy) + ((n >> sx) & my)) < Y &&
               (static_cast<int64_t>(bz << sz) + ((n >> sxy) & mz)) < Z;
    }

    // Calls f(n) for every padding node, those of the blocks that reach
    // past the grid's sides.
    template <class F>
    void forEachPadding(F&& f) const {
        const uint32_t Xb = nbx << sx, Yb = nby << sy, Zb = nbz << sz;
        const uint32_t X_ = static_cast<uint32_t>(X), Y_ = static_cast<uint32_t>(Y), Z_ = static_cast<uint32_t>(Z);
        for (uint32_t z = 0; z < Zb; ++z)
            for (uint32_t y = 0; y < Yb; ++y) {
                const uint32_t row = rowNode(y, z);
                const uint32_t from = (z < Z_ && y < Y_) ? X_ : 0;
                if (from == Xb) continue;
                for (uint32_t x = from; x < Xb; ++x) f(row + columnPart(x));
            }
    }
};

// Where a node lies within its block, as the steps of the neighbourhood
// need it: per axis the index step forward and back (1, 2^sx or 2^sxy
// inside the block, the cross_* jump across its face) and whether the
// neighbour that way exists.
struct GridPlace {
    uint32_t px, nx, py, ny, pz, nz;  // the index steps (magnitudes) toward +x, -x, +y, -y, +z, -z
    bool opx, onx, opy, ony, opz, onz;

    template <bool kVolume>
    LABRIX_ALWAYS_INLINE static GridPlace of(const GridBlocks& g, uint32_t n) {
        GridPlace w;
        const uint32_t e = g.edges[n >> g.sb];
        const uint32_t lx = n & g.mx;
        w.px = lx == g.mx ? g.cross_x : 1;
        w.nx = lx == 0 ? g.cross_x : 1;
        w.opx = lx != g.mx || (e & GridBlocks::kPosX);
        w.onx = lx != 0 || (e & GridBlocks::kNegX);
        const uint32_t ly = (n >> g.sx) & g.my;
        const uint32_t sy = 1u << g.sx;
        w.py = ly == g.my ? g.cross_y : sy;
        w.ny = ly == 0 ? g.cross_y : sy;
        w.opy = ly != g.my || (e & GridBlocks::kPosY);
        w.ony = ly != 0 || (e & GridBlocks::kNegY);
        if (kVolume) {
            const uint32_t lz = (n >> g.sxy) & g.mz;
            const uint32_t sz = 1u << g.sxy;
            w.pz = lz == g.mz ? g.cross_z : sz;
            w.nz = lz == 0 ? g.cross_z : sz;
            w.opz = lz != g.mz || (e & GridBlocks::kPosZ);
            w.onz = lz != 0 || (e & GridBlocks::kNegZ);
        } else {
            w.pz = w.nz = 0;
            w.opz = w.onz = false;
        }
        return w;
    }

    // Step s (sign +1: forward, -1: back) from the node: its index step and
    // whether it stays inside the grid.
    template <int dx, int dy, int dz>
    LABRIX_ALWAYS_INLINE uint32_t delta() const {
        uint32_t d = 0;
        if (dx > 0) d += px;
        if (dx < 0) d -= nx;
        if (dy > 0) d += py;
        if (dy < 0) d -= ny;
        if (dz > 0) d += pz;
        if (dz < 0) d -= nz;
        return d;
    }
    template <int dx, int dy, int dz>
    LABRIX_ALWAYS_INLINE bool exists() const {
        return (dx > 0 ? opx : dx < 0 ? onx : true) && (dy > 0 ? opy : dy < 0 ? ony : true) &&
               (dz > 0 ? opz : dz < 0 ? onz : true);
    }
};

#endif
