// The fitting BC1 encoder: end colours by a box fit or by a cluster fit
// along the colour set's principal axis, indices against the palette a
// reference decoder makes of them.

#include "BC1/BC1.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace ke
{

namespace
{

struct Colour
{
    float r, g, b;
};

int32_t Expand5(int32_t i)
{
    // Repeating the top bits below stretches the range to the full byte: 0 stays 0, 16 gives 132
    // and 31 gives 255.
    return (i << 3) | (i >> 2);
}
int32_t Expand6(int32_t i)
{
    return (i << 2) | (i >> 4);
}

// Lookup data shared by all fits: for each 5- or 6-bit level the point halfway to the next one, on
// the 0..1 scale, and the ways to cut a sorted colour list into four runs. midpoint5[0] is 4 /
// 255, halfway between the expanded levels 0 and 8.
struct Tables
{
    float midpoint5[32];
    float midpoint6[64];
    // (A, B, C) with 0 <= A <= B <= C <= 16 and C >= 1, by C, then A, then B:
    // the entries valid for n colours are the first (n+3)(n+2)(n+1)/6 - 1.
    std::vector<std::array<uint8_t, 4>> clusters;

    Tables()
    {
        for (int32_t i = 0; i < 31; ++i)
            midpoint5[i] = static_cast<float>(Expand5(i) + Expand5(i + 1)) / 2.0f / 255.0f;
        // The top level has no next one; no finite value exceeds this, so Quantise never steps
        // past it.
        midpoint5[31] = FLT_MAX;
        for (int32_t i = 0; i < 63; ++i)
            midpoint6[i] = static_cast<float>(Expand6(i) + Expand6(i + 1)) / 2.0f / 255.0f;
        midpoint6[63] = FLT_MAX;
        // C must be the outermost loop: the splits for few colours then form a prefix of the list,
        // which ClusterFit relies on to stop early.
        for (int c = 1; c <= 16; ++c)
            for (int a = 0; a <= c; ++a)
                for (int b = a; b <= c; ++b)
                    clusters.push_back({static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), 0});
    }
};

// Built on the first call that needs it.
const Tables& GetTables()
{
    static const Tables tables;
    return tables;
}

int32_t ClusterCount(int32_t n)
{
    // The 1 taken off is the split with C = 0, which the table leaves out. One colour gives 3
    // entries, two give 9, sixteen give 968.
    return (n + 3) * (n + 2) * (n + 1) / 6 - 1;
}

uint16_t Quantise(const Colour& c)
{
    const Tables& t = GetTables();
    // Truncates to a level, then steps up if the value lies above the midpoint to the next. With
    // 31 levels above 0, 0.51 truncates to 15 and exceeds midpoint 0.5, so it becomes 16, while
    // exactly 0.5 stays 15.
    const auto channel = [](float v, int32_t top, const float* midpoints) {
        const int32_t i = std::clamp(static_cast<int32_t>(v * static_cast<float>(top)), 0, top);
        return i + (v > midpoints[i] ? 1 : 0);
    };
    const int32_t r = std::min(channel(c.r, 31, t.midpoint5), 31);
    const int32_t g = std::min(channel(c.g, 63, t.midpoint6), 63);
    const int32_t b = std::min(channel(c.b, 31, t.midpoint5), 31);
    return static_cast<uint16_t>(r * 2048 + g * 32 + b);
}

// The palette of a reference decoder (end colours with repeated bits,
// thirds truncated), as channel / 255 floats.
std::array<Colour, 4> ReferencePalette(uint16_t c0, uint16_t c1)
{
    const auto expand = [](uint16_t c) {
        return std::array<int32_t, 3>{Expand5(c >> 11), Expand6(c >> 5 & 63), Expand5(c & 31)};
    };
    const auto e0 = expand(c0), e1 = expand(c1);
    std::array<int32_t, 3> p2, p3;
    for (int i = 0; i < 3; ++i)
    {
        // Follows the block format's mode rule, so equal colours get the three-colour palette.
        // Ends of 255 and 0 give 170 and 85 in the first case and 127 in the second.
        if (c0 > c1)
        {
            p2[i] = (2 * e0[i] + e1[i]) / 3;
            p3[i] = (e0[i] + 2 * e1[i]) / 3;
        }
        else
        {
            p2[i] = (e0[i] + e1[i]) / 2;
            p3[i] = 0;
        }
    }
    const auto f = [](const std::array<int32_t, 3>& c) {
        return Colour{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
    };
    return {f(e0), f(e1), f(p2), f(p3)};
}

// Squared distance: only the order of distances matters, so no root is taken.
float Distance2(const Colour& a, const Colour& b)
{
    const float dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

uint64_t MakeBlock(uint16_t q1, uint16_t q2, const float texels[16][4], bool anyTransparent)
{
    // The order of the two stored colours is what selects the mode, so a block with transparency
    // puts the smaller first and an opaque one the larger. Callers may pass the ends in either
    // order.
    const uint16_t c0 = anyTransparent ? std::min(q1, q2) : std::max(q1, q2);
    const uint16_t c1 = anyTransparent ? std::max(q1, q2) : std::min(q1, q2);
    const std::array<Colour, 4> palette = ReferencePalette(c0, c1);
    uint32_t indices = 0;
    for (int t = 0; t < 16; ++t)
    {
        const Colour c{texels[t][0], texels[t][1], texels[t][2]};
        const float d0 = Distance2(c, palette[0]), d1 = Distance2(c, palette[1]);
        const float d2 = Distance2(c, palette[2]), d3 = Distance2(c, palette[3]);
        uint32_t index;
        if (anyTransparent)
        {
            // Written as a negation so that a NaN alpha also counts as transparent.
            if (!(texels[t][3] >= 0.5f))
                index = 3;
            else if (d2 <= d1 && d2 <= d0)
                index = 2;
            else
                index = d1 < d2 ? 1 : 0;
        }
        else
        {
            // The palette lies on a line in the order 0, 2, 3, 1. Bit 0 marks the half towards
            // colour 1 (indices 3 and 1), bit 1 the two inner mixes. With ends 1 and 0, a value of
            // 0.4 is nearest to the mix at 1/3; both bits are set and the index is 3.
            const uint32_t bit0 = d3 < d0 && d3 < d2;
            const uint32_t bit1 = (d3 < d0 && d3 < d1) || (d2 < d0 && d2 < d1);
            index = bit0 | bit1 << 1;
        }
        indices |= index << (2 * t);
    }
    return uint64_t{c0} | uint64_t{c1} << 16 | uint64_t{indices} << 32;
}

// The two end colours of the cluster fit, as floats on the 565 grid.
void ClusterFit(const std::vector<Colour>& colours, Colour& a, Colour& b)
{
    // Sorts the colours along their main axis, tries each cut of that order into four runs, solves
    // for the best end colours of each cut and keeps the cut with the least error. Needs 1 to 16
    // colours: the mean divides by the count and the table ends at 16.
    const auto n = static_cast<int32_t>(colours.size());
    Colour mean{0, 0, 0};
    for (const Colour& c : colours)
    {
        mean.r += c.r;
        mean.g += c.g;
        mean.b += c.b;
    }
    mean.r /= static_cast<float>(n);
    mean.g /= static_cast<float>(n);
    mean.b /= static_cast<float>(n);
    // Left undivided by the count, as only the direction of the axis is used.
    float cov[3][3] = {};
    for (const Colour& c : colours)
    {
        const float d[3] = {c.r - mean.r, c.g - mean.g, c.b - mean.b};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                cov[i][j] += d[i] * d[j];
    }
    float axis[3] = {0, 0, 0};
    // With no spread in any channel the axis stays zero, every projection is equal and the sort
    // keeps the given order.
    if (cov[0][0] != 0 || cov[1][1] != 0 || cov[2][2] != 0)
    {
        const auto length2 = [&](int row) { return cov[row][0] * cov[row][0] + cov[row][1] * cov[row][1] + cov[row][2] * cov[row][2]; };
        // Starts from the longest row of the matrix, then multiplies by the matrix up to six
        // times, which turns the vector towards the principal axis. Rescaling each time keeps its
        // size in range.
        const int row = length2(0) > length2(1) && length2(0) > length2(2) ? 0 : length2(1) > length2(2) ? 1 : 2;
        std::copy(cov[row], cov[row] + 3, axis);
        for (int step = 0; step < 6; ++step)
        {
            float next[3];
            for (int i = 0; i < 3; ++i)
                next[i] = cov[i][0] * axis[0] + cov[i][1] * axis[1] + cov[i][2] * axis[2];
            const float largest = std::max({next[0], next[1], next[2]});
            if (largest == 0.0f)
                break; // nothing to scale by: keep the axis
            for (int i = 0; i < 3; ++i)
                axis[i] = next[i] / largest;
        }
    }
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i;
    const auto project = [&](int32_t i) {
        return colours[static_cast<size_t>(i)].r * axis[0] + colours[static_cast<size_t>(i)].g * axis[1] +
               colours[static_cast<size_t>(i)].b * axis[2];
    };
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) { return project(x) < project(y); });
    // Running sums of the sorted colours: prefix[j] holds the first j.
    std::vector<Colour> prefix(static_cast<size_t>(n) + 1, Colour{0, 0, 0});
    for (int32_t j = 0; j < n; ++j)
    {
        const Colour& c = colours[static_cast<size_t>(order[static_cast<size_t>(j)])];
        prefix[static_cast<size_t>(j) + 1] = {prefix[static_cast<size_t>(j)].r + c.r, prefix[static_cast<size_t>(j)].g + c.g,
                                             prefix[static_cast<size_t>(j)].b + c.b};
    }
    const Colour total = prefix[static_cast<size_t>(n)];

    const auto& clusters = GetTables().clusters;
    // Limits the splits to those with C at most n, so the prefix lookups below stay inside the
    // array.
    const int32_t count = ClusterCount(n);
    float bestError[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
    Colour bestA[4] = {}, bestB[4] = {};
    bool found[4] = {};
    for (int32_t e = 0; e < count; ++e)
    {
        const int32_t A = clusters[static_cast<size_t>(e)][0], B = clusters[static_cast<size_t>(e)][1],
                      C = clusters[static_cast<size_t>(e)][2];
        // Sizes of the four runs: the first takes end a, the second 2/3 a + 1/3 b, the third 1/3 a
        // + 2/3 b, the last b.
        const auto k0 = static_cast<float>(A), k1 = static_cast<float>(B - A), k2 = static_cast<float>(C - B),
                   k3 = static_cast<float>(n - C);
        // Sums of the squared and crossed weights for the least-squares fit. With one colour in
        // each run, alpha2 and beta2 are 14/9, alphabeta is 4/9 and the denominator 20/9.
        const float alpha2 = k0 + 4.0f / 9.0f * k1 + 1.0f / 9.0f * k2;
        const float beta2 = k3 + 4.0f / 9.0f * k2 + 1.0f / 9.0f * k1;
        const float alphabeta = 2.0f / 9.0f * (k1 + k2);
        const float denominator = alpha2 * beta2 - alphabeta * alphabeta;
        float error = 0;
        Colour a, b;
        float* outA[3] = {&a.r, &a.g, &a.b};
        float* outB[3] = {&b.r, &b.g, &b.b};
        const float s0[3] = {prefix[A].r, prefix[A].g, prefix[A].b};
        const float s01[3] = {prefix[B].r, prefix[B].g, prefix[B].b};
        const float s012[3] = {prefix[C].r, prefix[C].g, prefix[C].b};
        const float all[3] = {total.r, total.g, total.b};
        for (int ch = 0; ch < 3; ++ch)
        {
            const float S0 = s0[ch], S1 = s01[ch] - s0[ch], S2 = s012[ch] - s01[ch];
            const float alphax = S0 + 2.0f / 3.0f * S1 + 1.0f / 3.0f * S2;
            // Each colour's two weights add up to 1, so the b-weighted sum is whatever the
            // a-weighted sum leaves of the total.
            const float betax = all[ch] - alphax;
            const float grid = ch == 1 ? 63.0f : 31.0f;
            float va = std::clamp((alphax * beta2 - betax * alphabeta) / denominator, 0.0f, 1.0f);
            float vb = std::clamp((betax * alpha2 - alphax * alphabeta) / denominator, 0.0f, 1.0f);
            // Snapped to the 565 steps before the error is taken, so that splits compete with
            // colours close to what can be stored.
            va = std::trunc(va * grid + 0.5f) / grid;
            vb = std::trunc(vb * grid + 0.5f) / grid;
            *outA[ch] = va;
            *outB[ch] = vb;
            // Leaves out the sum of the squared colours, which is the same for every split; the
            // value can be negative and serves only for comparison.
            error += va * va * alpha2 + vb * vb * beta2 + 2.0f * (va * vb * alphabeta - va * alphax - vb * betax);
        }
        // With every colour in the first run the solution is 0 / 0, and the NaN passes through the
        // clamp into the error.
        if (std::isnan(error))
            continue; // a split whose end colours cannot be solved for
        // Four separate minima decide how ties fall: the earliest split wins inside a group, but
        // the later group wins between groups. A single running minimum could pick other colours.
        const int group = e % 4;
        if (!found[group] || error < bestError[group])
        {
            found[group] = true;
            bestError[group] = error;
            bestA[group] = a;
            bestB[group] = b;
        }
    }
    int winner = -1;
    for (int group = 0; group < 4; ++group)
        if (found[group] && (winner < 0 || bestError[group] <= bestError[winner]))
            winner = group;
    if (winner < 0)
    {
        a = b = colours.front();
        return;
    }
    a = bestA[winner];
    b = bestB[winner];
}

} // namespace

// Gathers the opaque colours, settles blocks with none or one directly, and otherwise fits two end
// colours by level and lets MakeBlock choose mode and indices.
uint64_t EncodeBC1BlockFit(int32_t level, const float texels[16][4])
{
    std::vector<Colour> colours;
    bool anyTransparent = false;
    for (int t = 0; t < 16; ++t)
    {
        if (!(texels[t][3] > 0.5f))
        {
            anyTransparent = true;
            continue;
        }
        const Colour c{texels[t][0], texels[t][1], texels[t][2]};
        if (level >= 4)
        {
            // Cluster fit only: a colour within 1/48 of a kept one in every channel replaces it
            // instead of joining the list. A repeated colour thus weighs no more than a single
            // one, and the list may shrink to one entry.
            const auto near = std::find_if(colours.begin(), colours.end(), [&](const Colour& k) {
                return std::fabs(k.r - c.r) < 1.0f / 48.0f && std::fabs(k.g - c.g) < 1.0f / 48.0f &&
                       std::fabs(k.b - c.b) < 1.0f / 48.0f;
            });
            if (near != colours.end())
            {
                *near = c;
                continue;
            }
        }
        colours.push_back(c);
    }
    // Both end colours are 0 and therefore equal, which makes index 3 transparent for every texel.
    if (colours.empty())
        return uint64_t{0xFFFFFFFFu} << 32;
    if (colours.size() == 1)
    {
        // Storing the colour twice selects the three-colour mode, so index 0 shows it and index 3
        // is transparent, whether or not the block has transparent texels.
        const uint16_t q = Quantise(colours.front());
        uint32_t indices = 0;
        for (int t = 0; t < 16; ++t)
            indices |= (texels[t][3] > 0.5f ? 0u : 3u) << (2 * t);
        return uint64_t{q} | uint64_t{q} << 16 | uint64_t{indices} << 32;
    }
    uint16_t q1, q2;
    if (level >= 4)
    {
        Colour a, b;
        ClusterFit(colours, a, b);
        q1 = Quantise(a);
        q2 = Quantise(b);
    }
    else
    {
        Colour lo{1, 1, 1}, hi{0, 0, 0};
        for (const Colour& c : colours)
        {
            lo = {std::min(lo.r, c.r), std::min(lo.g, c.g), std::min(lo.b, c.b)};
            hi = {std::max(hi.r, c.r), std::max(hi.g, c.g), std::max(hi.b, c.b)};
        }
        const Colour centre{(lo.r + hi.r) / 2, (lo.g + hi.g) / 2, (lo.b + hi.b) / 2};
        // The signs tell whether red and green rise or fall with blue, and so which diagonal of
        // the box the colours follow. For pure red and pure blue the box runs from black to
        // magenta; rb is -0.5, the red ends swap, and the ends become exactly red and blue.
        float rb = 0, gb = 0;
        for (const Colour& c : colours)
        {
            rb += (c.r - centre.r) * (c.b - centre.b);
            gb += (c.g - centre.g) * (c.b - centre.b);
        }
        if (rb < 0)
            std::swap(lo.r, hi.r);
        if (gb < 0)
            std::swap(lo.g, hi.g);
        q1 = Quantise(hi);
        q2 = Quantise(lo);
    }
    return MakeBlock(q1, q2, texels, anyTransparent);
}

} // namespace ke
