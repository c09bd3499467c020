// A synthesised stereo pair as a grid labelling problem, shared by the
// benchmarks: integer data costs per pixel and disparity, contrast weights
// per pixel for its right and lower pairs, truncated-linear smoothness, and
// the winner-take-all labelling (the best data cost per pixel).
#ifndef LABRIX_BENCH_STEREO_PAIR_H
#define LABRIX_BENCH_STEREO_PAIR_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

// A stereo-like labelling problem: data pixel-major, smoothness
// weight * min(|a - b|, truncation).
struct Stereo {
    int w, h, labels;
    std::vector<int32_t> data;    // pixel * labels + label
    std::vector<int32_t> weight;  // per pixel: [right, down]
    std::vector<int32_t> label;
    std::vector<int32_t> truth;  // the disparities the pair was made with (empty: not known)
    int32_t truncation = 3;

    int32_t smooth(int32_t a, int32_t b) const { return std::min(std::abs(a - b), truncation); }
};

// A synthesised rectified stereo pair, as the demo makes one: textured
// surfaces at known integer disparities (a background slanted in steps, a
// rectangle, a thin bar and a disc in front), occlusions and camera noise.
// Data cost of disparity d: min(|left(x) - right(x - d)|, 40) (40 where the
// match falls off the right image); smoothness 12 * min(|a - b|, 2), doubled
// where the left image is flat; the start is the best data cost per pixel.
// The first expansion pass from that start is where the solver works
// hardest: most pixels change and the trees meet everywhere.
inline Stereo makeStereoPair(int w, int h, int labels, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 4.f);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    std::vector<int32_t> truth(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int d = (labels / 8) + (x * 4 / w) * (labels / 16);  // slanted in steps
            if (x > w / 6 && x < w / 2 && y > h / 5 && y < 3 * h / 5) d = labels * 5 / 8;
            if (x > w / 2 && x < w / 2 + w / 40) d = labels * 3 / 4;  // thin bar
            if ((x - 3 * w / 4) * (x - 3 * w / 4) + (y - 2 * h / 3) * (y - 2 * h / 3) < (h / 5) * (h / 5))
                d = labels - 2;
            truth[x + static_cast<size_t>(y) * w] = std::min(d, labels - 1);
        }
    // Texture: smoothed random values per surface, so each surface carries
    // its own pattern and the right image is the left one shifted by d.
    std::vector<float> texture(static_cast<size_t>(w + labels) * h);
    for (float& t : texture) t = 40.f + 175.f * u(rng);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 1; i < texture.size(); ++i) texture[i] = 0.6f * texture[i] + 0.4f * texture[i - 1];
    std::vector<float> left(static_cast<size_t>(w) * h), right(static_cast<size_t>(w) * h, -1.f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t p = x + static_cast<size_t>(y) * w;
            left[p] = texture[x + static_cast<size_t>(y) * (w + labels)];
        }
    // Right image: each left pixel lands at x - d; nearer surfaces win.
    std::vector<int32_t> owner(static_cast<size_t>(w) * h, -1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t p = x + static_cast<size_t>(y) * w;
            int xr = x - truth[p];
            if (xr < 0) continue;
            size_t q = xr + static_cast<size_t>(y) * w;
            if (owner[q] < 0 || truth[owner[q]] < truth[p]) {
                owner[q] = static_cast<int32_t>(p);
                right[q] = left[p];
            }
        }
    for (size_t q = 0; q < right.size(); ++q)
        if (right[q] < 0) right[q] = 40.f + 175.f * u(rng);  // disoccluded: new texture
    for (float& v : left) v = std::min(255.f, std::max(0.f, v + noise(rng)));
    for (float& v : right) v = std::min(255.f, std::max(0.f, v + noise(rng)));

    Stereo st{w, h, labels, {}, {}, {}, truth};
    st.truncation = 2;
    st.data.resize(static_cast<size_t>(w) * h * labels);
    st.weight.resize(static_cast<size_t>(w) * h * 2);
    st.label.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t p = x + static_cast<size_t>(y) * w;
            int32_t best = 0;
            for (int d = 0; d < labels; ++d) {
                int32_t c = 40;
                if (x - d >= 0) c = std::min(40, static_cast<int32_t>(std::lround(std::fabs(left[p] - right[p - d]))));
                st.data[p * labels + d] = c;
                if (c < st.data[p * labels + best]) best = d;
            }
            st.label[p] = best;
            bool flat_right = x + 1 < w && std::fabs(left[p] - left[p + 1]) < 12.f;
            bool flat_down = y + 1 < h && std::fabs(left[p] - left[p + w]) < 12.f;
            st.weight[2 * p] = 12 * (flat_right ? 2 : 1);
            st.weight[2 * p + 1] = 12 * (flat_down ? 2 : 1);
        }
    return st;
}

#endif
