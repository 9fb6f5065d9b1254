/*
 * Compresses 4 x 4 pixel blocks by trial: each mode search builds candidate colours, measures how
 * far the resulting palette lies from the pixels, and overwrites the shared result whenever the
 * error drops. The pixels are first unpacked into integer channels with visibility flags, which
 * the searches only read. The differential search solves the two halves of the block separately
 * and then pairs them, while the T and H searches start from one common analysis of the brightest
 * and darkest colours and score four paints over the whole block. Since the result carries the
 * best error from one search to the next, a later mode replaces an earlier one only by being
 * strictly better.
 */
#include "Core/Image/ETC2Encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ke
{
namespace
{
// Each row is {a, b}, the small and the large brightness step of a sub-block. RowCount counts the
// rows whose b is small enough and tries that many from the top, so b must rise from row to row.
constexpr int kModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
// Position p of the order -b, -a, +a, +b is written as this index value.
constexpr uint32_t kPositionIndex[4] = {3, 2, 0, 1};
// Steps added to and subtracted from a colour in the T and H modes. The block stores the index,
// and AnalyseColours picks a window of neighbouring indices, so the order must stay ascending.
constexpr int kDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
// Looked up with a four-bit value, so the index stays in 0..15. SearchT stores the entry as the
// red byte and SearchH as the green byte, where base plus signed difference then leaves 0..31;
// that is how a decoder tells these modes from the differential one.
constexpr uint8_t kOverflow[16] = {4, 5, 6, 7, 12, 13, 14, 235, 20, 21, 242, 243, 28, 249, 250, 251};
constexpr uint32_t kTransparentIndex = 2;

struct Rgb
{
    int r, g, b;
};

// The channels are held as int so that differences and shifted colours can go below 0 or above 255
// before they are clamped.
struct Block
{
    Rgb pixels[16];
    bool visible[16];
    bool transparent = false; // some pixel hidden

    explicit Block(const uint32_t input[16])
    {
        for (int i = 0; i < 16; ++i)
        {
            pixels[i] = {int(input[i] & 0xFF), int((input[i] >> 8) & 0xFF), int((input[i] >> 16) & 0xFF)};
            visible[i] = (input[i] >> 24) == 255;
            transparent |= !visible[i];
        }
    }
};

int Clamp(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

int Sum(const Rgb& c)
{
    return c.r + c.g + c.b;
}

int Distance(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Adds the same step to all three channels and clamps each one separately, as a decoder does:
// {250, 100, 3} shifted by 17 gives {255, 117, 20}. Errors are therefore measured against the
// colour that will really be shown.
Rgb Shift(const Rgb& c, int by)
{
    return {Clamp(c.r + by), Clamp(c.g + by), Clamp(c.b + by)};
}

// The two index planes of the pixels: pixel (row y, column x) owns bit
// x * 4 + y.
void StoreIndices(uint8_t bytes[8], const uint32_t indices[16])
{
    // Each pixel's two-bit index is split over two 16-bit planes, numbered column by column
    // although the input runs row by row. Row 1, column 2 is input 6 and owns bit 9, so its high
    // index bit lands in bit 1 of byte 4 and its low one in bit 1 of byte 6.
    uint32_t high = 0;
    uint32_t low = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint32_t index = indices[y * 4 + x];
            high |= ((index >> 1) & 1u) << (x * 4 + y);
            low |= (index & 1u) << (x * 4 + y);
        }
    bytes[4] = uint8_t(high >> 8);
    bytes[5] = uint8_t(high);
    bytes[6] = uint8_t(low >> 8);
    bytes[7] = uint8_t(low);
}

// --- Differential mode

struct SubBlock
{
    int members[8];
    int count = 0;
};

// Lists the eight pixels of one half: flip 0 cuts the block into left and right halves, flip 1
// into top and bottom ones. Both halves together cover each of the 16 pixels once, which lets
// SearchDifferential merge their indices without gaps.
SubBlock SubBlockOf(int flip, int half)
{
    SubBlock sub;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if ((flip == 0 ? x / 2 : y / 2) == half)
                sub.members[sub.count++] = y * 4 + x;
    return sub;
}

// The error of one base colour and table row over a sub-block, and the
// chosen index of each visible member.
int SubBlockError(const Block& block, const SubBlock& sub, const Rgb& base, int row, uint32_t indices[16])
{
    const int a = kModifiers[row][0];
    const int b = kModifiers[row][1];
    // With the opaque bit clear the small step is 0, so the palette shrinks to base - b, base and
    // base + b.
    const int small = block.transparent ? 0 : a;
    const int modifiers[4] = {-b, -small, small, b};
    int error = 0;
    for (int m = 0; m < sub.count; ++m)
    {
        const int p = sub.members[m];
        if (!block.visible[p])
        {
            // Hidden pixels add no error, so a sub-block of hidden pixels alone costs 0 with
            // whatever base it gets.
            indices[p] = kTransparentIndex;
            continue;
        }
        int best = INT32_MAX;
        int bestPosition = 0;
        for (int position = 0; position < 4; ++position)
        {
            // Position 1 is written as index 2, which means transparent here. Position 2 gives the
            // same colour through index 0, so no choice is lost by skipping it.
            if (block.transparent && position == 1)
                continue;
            const int e = Distance(Shift(base, modifiers[position]), block.pixels[p]);
            if (e < best)
            {
                best = e;
                bestPosition = position;
            }
        }
        indices[p] = kPositionIndex[bestPosition];
        error += best;
    }
    return error;
}

struct Analysis
{
    Rgb brightest{0, 0, 0};
    int largest = 0;
    // Starts above the largest possible sum, 765, so the first visible pixel replaces it. RowCount
    // also meets this value when no pixel is visible.
    int smallest = 65535;
    bool any = false;
};

Analysis Analyse(const Block& block, const SubBlock& sub)
{
    Analysis result;
    for (int m = 0; m < sub.count; ++m)
    {
        const int p = sub.members[m];
        if (!block.visible[p])
            continue;
        const int sum = Sum(block.pixels[p]);
        if (!result.any || sum > result.largest)
            result.brightest = block.pixels[p];
        result.largest = std::max(result.largest, sum);
        result.smallest = std::min(result.smallest, sum);
        result.any = true;
    }
    return result;
}

// The 5-bit candidates of one channel.
int Candidates(int x, int quality, int out[2])
{
    // An 8-bit channel is cut to 5 bits, and bit 2 tells whether the value lies in the upper half
    // of its step. For 100 the base is 12 and the bit is set, so the finer search tries 12 and 13,
    // which expand to 99 and 107; the coarse one keeps only 13.
    const int base = x / 8;
    const bool up = (x & 4) != 0;
    if (quality >= 20)
    {
        int count = 0;
        out[count++] = base;
        if (up && base + 1 <= 31)
            out[count++] = base + 1;
        return count;
    }
    out[0] = std::min(base + (up ? 1 : 0), 31);
    return 1;
}

int RowCount(const Analysis& analysis, int quality)
{
    if (quality > 90)
        return 8;
    // Half the spread of the channel sums estimates the step needed. Sums from 240 to 300 give 30,
    // three rows have b up to 30, and rows 0 to 3 are tried. Without visible pixels, (0 - 65535) /
    // 2 masked is 1, so only row 0 is tried.
    const int half = ((analysis.largest - analysis.smallest) / 2) & 0xFF;
    int rows = 0;
    for (const auto& row : kModifiers)
        rows += row[1] <= half ? 1 : 0;
    return std::min(rows, 7) + 1;
}

// Repeats the top bits in the low ones, as the decoder does, so that 0 stays 0 and 31 becomes 255.
int Expand5(int x)
{
    return x * 8 + x / 4;
}

// True when some combination was valid.
bool SearchDifferential(const Block& block, int quality, ETC2BlockResult& result)
{
    // Stays false when every pair of bases lies too far apart to be stored as a difference;
    // EncodeETC2Block then needs the T mode even at the lowest quality.
    bool found = false;
    Rgb firstBrightest[2] = {{0, 0, 0}, {0, 0, 0}};
    for (int flip = 0; flip < 2; ++flip)
    {
        SubBlock subs[2] = {SubBlockOf(flip, 0), SubBlockOf(flip, 1)};
        int candidates[2][3][2];
        int candidateCount[2][3];
        int rows[2];
        for (int s = 0; s < 2; ++s)
        {
            Analysis analysis = Analyse(block, subs[s]);
            // A half without visible pixels has no colour of its own. It takes black in the first
            // orientation and, in the second, the colour that the half of the same number had in
            // the first.
            if (!analysis.any)
                analysis.brightest = flip == 0 ? Rgb{0, 0, 0} : firstBrightest[s];
            if (flip == 0)
                firstBrightest[s] = analysis.brightest;
            const int channels[3] = {analysis.brightest.r, analysis.brightest.g, analysis.brightest.b};
            for (int c = 0; c < 3; ++c)
                candidateCount[s][c] = Candidates(channels[c], quality, candidates[s][c]);
            rows[s] = RowCount(analysis, quality);
        }
        // Errors and indices of every candidate base and row, per sub-block.
        int errors[2][8][8];
        // The halves do not influence each other's error, so each is solved once per base and row
        // here and the pairing loops below only add two numbers. Entries are filled just for the
        // existing candidates, rows and member pixels, and the later loops must keep to the same
        // bounds.
        uint32_t chosen[2][8][8][16];
        for (int s = 0; s < 2; ++s)
            for (int ri = 0; ri < candidateCount[s][0]; ++ri)
                for (int gi = 0; gi < candidateCount[s][1]; ++gi)
                    for (int bi = 0; bi < candidateCount[s][2]; ++bi)
                    {
                        // One bit per channel choice, giving 0..7; k1 and k2 below must be built
                        // the same way.
                        const int k = ri * 4 + gi * 2 + bi;
                        const Rgb base{Expand5(candidates[s][0][ri]), Expand5(candidates[s][1][gi]),
                                       Expand5(candidates[s][2][bi])};
                        for (int row = 0; row < rows[s]; ++row)
                            errors[s][k][row] = SubBlockError(block, subs[s], base, row, chosen[s][k][row]);
                    }
        for (int r1 = 0; r1 < candidateCount[0][0]; ++r1)
            for (int g1 = 0; g1 < candidateCount[0][1]; ++g1)
                for (int b1 = 0; b1 < candidateCount[0][2]; ++b1)
                    for (int r2 = 0; r2 < candidateCount[1][0]; ++r2)
                        for (int g2 = 0; g2 < candidateCount[1][1]; ++g2)
                            for (int b2 = 0; b2 < candidateCount[1][2]; ++b2)
                            {
                                const int first[3] = {candidates[0][0][r1], candidates[0][1][g1], candidates[0][2][b1]};
                                const int second[3] = {candidates[1][0][r2], candidates[1][1][g2],
                                                       candidates[1][2][b2]};
                                int diff[3];
                                bool valid = true;
                                for (int c = 0; c < 3; ++c)
                                {
                                    diff[c] = second[c] - first[c];
                                    // The second base is stored as a signed 3-bit difference from
                                    // the first, hence -4..3. Bases 12 and 15 can be paired, 12
                                    // and 16 cannot.
                                    valid &= diff[c] >= -4 && diff[c] <= 3;
                                }
                                if (!valid)
                                    continue;
                                found = true;
                                const int k1 = r1 * 4 + g1 * 2 + b1;
                                const int k2 = r2 * 4 + g2 * 2 + b2;
                                for (int t1 = 0; t1 < rows[0]; ++t1)
                                    for (int t2 = 0; t2 < rows[1]; ++t2)
                                    {
                                        const int error = errors[0][k1][t1] + errors[1][k2][t2];
                                        if (error >= result.error)
                                            continue;
                                        result.error = error;
                                        // Five bits of the first base, then the difference in
                                        // two's complement: base 12 with difference -1 gives 96 |
                                        // 7 = 103.
                                        for (int c = 0; c < 3; ++c)
                                            result.bytes[c] = uint8_t((first[c] << 3) | (diff[c] & 7));
                                        // From the top: three bits for the first half's row, three
                                        // for the second's, the opaque bit, and the orientation.
                                        result.bytes[3] = uint8_t((t1 << 5) | (t2 << 2) |
                                                                  ((block.transparent ? 0 : 1) << 1) | flip);
                                        uint32_t indices[16];
                                        for (int m = 0; m < subs[0].count; ++m)
                                            indices[subs[0].members[m]] = chosen[0][k1][t1][subs[0].members[m]];
                                        for (int m = 0; m < subs[1].count; ++m)
                                            indices[subs[1].members[m]] = chosen[1][k2][t2][subs[1].members[m]];
                                        StoreIndices(result.bytes, indices);
                                    }
                            }
    }
    return found;
}

// --- T and H modes

struct Rgb4
{
    // Expanded multiplies by 17 to repeat the four bits, so 15 becomes 255. Packed puts red above
    // green above blue in one number, the order by which SearchH hides a distance bit.
    int r, g, b; // 4 bits each
    Rgb Expanded() const { return {r * 17, g * 17, b * 17}; }
    int Packed() const { return r * 65536 + g * 256 + b; }
};

// Rounds to the nearest step of 16 by adding bit 3: 100 gives 6, 120 gives 7 + 1 = 8. The cap is
// for values from 248 up, which would round to 16.
int Round4(int x)
{
    return std::min(x / 16 + ((x >> 3) & 1), 15);
}

Rgb4 ToRgb4(const Rgb& c)
{
    return {Round4(c.r), Round4(c.g), Round4(c.b)};
}

struct ColourAnalysis
{
    Rgb4 brightest{0, 0, 0};
    Rgb4 darkest{0, 0, 0};
    int firstDistance = 0; // the tried distance indices without enumeration
    int endDistance = 3;
};

ColourAnalysis AnalyseColours(const Block& block)
{
    // Positions instead of colours, with -1 meaning that no visible pixel has been seen yet.
    int brightest = -1;
    int darkest = -1;
    int largestLuma = 0;
    int smallestLuma = 0;
    for (int p = 0; p < 16; ++p)
    {
        if (!block.visible[p])
            continue;
        const int sum = Sum(block.pixels[p]);
        const int luma = sum / 3;
        if (brightest < 0)
        {
            brightest = darkest = p;
            largestLuma = smallestLuma = luma;
            continue;
        }
        if (sum > Sum(block.pixels[brightest]))
            brightest = p;
        if (sum < Sum(block.pixels[darkest]))
            darkest = p;
        largestLuma = std::max(largestLuma, luma);
        smallestLuma = std::min(smallestLuma, luma);
    }
    ColourAnalysis result;
    const int half = (largestLuma - smallestLuma) / 2;
    int s = 0;
    for (const int d : kDistances)
        s += d <= half ? 1 : 0;
    // Always a window of three indices inside 0..7. A brightness range of 40 gives half 20; four
    // distances are not above it, so the end is 7 and indices 4 to 6 (23, 32 and 41) are tried.
    result.endDistance = std::min(s + 3, 8);
    result.firstDistance = result.endDistance - 3;
    // In a block without visible pixels, pixel 0 stands in to avoid a negative index; its colour
    // does not matter, since nothing there adds error.
    result.brightest = ToRgb4(block.pixels[brightest < 0 ? 0 : brightest]);
    result.darkest = ToRgb4(block.pixels[darkest < 0 ? 0 : darkest]);
    return result;
}

// The pairs of a colour pair's enumeration: (first, second) with each
// channel v, or v and v + 1 for v in 1..14, the first's red outermost.
int Enumerate(const Rgb4& first, const Rgb4& second, Rgb4 pairs[64][2])
{
    int values[6][2];
    int counts[6];
    const int channels[6] = {first.r, first.g, first.b, second.r, second.g, second.b};
    for (int c = 0; c < 6; ++c)
    {
        values[c][0] = channels[c];
        counts[c] = 1;
        // A channel at 0 or 15 keeps one value. Six channels with at most two values each give at
        // most 64 pairs, the size of the caller's array.
        if (channels[c] >= 1 && channels[c] <= 14)
            values[c][counts[c]++] = channels[c] + 1;
    }
    int n = 0;
    for (int a = 0; a < counts[0]; ++a)
        for (int b = 0; b < counts[1]; ++b)
            for (int c = 0; c < counts[2]; ++c)
                for (int d = 0; d < counts[3]; ++d)
                    for (int e = 0; e < counts[4]; ++e)
                        for (int f = 0; f < counts[5]; ++f)
                        {
                            pairs[n][0] = {values[0][a], values[1][b], values[2][c]};
                            pairs[n][1] = {values[3][d], values[4][e], values[5][f]};
                            ++n;
                        }
    return n;
}

// Every visible pixel takes the paint colour of least error (the transparent
// index skipped in a transparent block).
int PaintError(const Block& block, const Rgb paints[4], uint32_t indices[16])
{
    int error = 0;
    for (int p = 0; p < 16; ++p)
    {
        if (!block.visible[p])
        {
            indices[p] = kTransparentIndex;
            continue;
        }
        int best = INT32_MAX;
        uint32_t bestIndex = 0;
        for (uint32_t i = 0; i < 4; ++i)
        {
            // Index 2 would make the pixel disappear, so visible pixels have only three paints
            // left in such a block.
            if (block.transparent && i == kTransparentIndex)
                continue;
            const int e = Distance(paints[i], block.pixels[p]);
            if (e < best)
            {
                best = e;
                bestIndex = i;
            }
        }
        indices[p] = bestIndex;
        error += best;
    }
    return error;
}

// Scores one colour standing alone plus a second colour that is also used brighter and darker by
// the distance.
void SearchT(const Block& block, const ColourAnalysis& analysis, int quality, ETC2BlockResult& result)
{
    Rgb4 pairs[64][2];
    int pairCount = 1;
    int firstDistance = analysis.firstDistance;
    int endDistance = analysis.endDistance;
    if (quality >= 50)
    {
        pairCount = Enumerate(analysis.darkest, analysis.brightest, pairs);
        firstDistance = 0;
        endDistance = 8;
    }
    else
    {
        pairs[0][0] = analysis.darkest;
        pairs[0][1] = analysis.brightest;
    }
    // The second pass swaps the roles, because the dark and the bright colour are not
    // interchangeable: only one of them gets the two shifted variants.
    for (int assignment = 0; assignment < 2; ++assignment)
        for (int n = 0; n < pairCount; ++n)
        {
            const Rgb4& c1 = pairs[n][assignment];
            const Rgb4& c2 = pairs[n][1 - assignment];
            for (int d = firstDistance; d < endDistance; ++d)
            {
                const Rgb two = c2.Expanded();
                // The array position is the index stored for the pixel, so the order is part of
                // the format: the lone colour is 0 and the unshifted second colour is 2, the one
                // lost in a transparent block.
                const Rgb paints[4] = {c1.Expanded(), Shift(two, kDistances[d]), two, Shift(two, -kDistances[d])};
                uint32_t indices[16];
                const int error = PaintError(block, paints, indices);
                if (error >= result.error)
                    continue;
                result.error = error;
                result.bytes[0] = kOverflow[c1.r];
                result.bytes[1] = uint8_t((c1.g << 4) | c1.b);
                result.bytes[2] = uint8_t((c2.r << 4) | c2.g);
                // The distance index is split around the opaque bit: its upper two bits go to bits
                // 3-2 and its lowest to bit 0. Index 5 in an opaque block gives 8 | 2 | 1 = 11
                // below the blue bits.
                result.bytes[3] =
                    uint8_t((c2.b << 4) | ((d >> 1) << 2) | ((block.transparent ? 0 : 1) << 1) | (d & 1));
                StoreIndices(result.bytes, indices);
            }
        }
}

// Scores two colours that are each used brighter and darker by the distance. Neither unshifted
// colour is a paint, which suits blocks with two separate groups of shades.
void SearchH(const Block& block, const ColourAnalysis& analysis, int quality, ETC2BlockResult& result)
{
    Rgb4 pairs[64][2];
    int pairCount = 1;
    int firstDistance = analysis.firstDistance;
    int endDistance = analysis.endDistance;
    if (quality >= 60)
    {
        pairCount = Enumerate(analysis.brightest, analysis.darkest, pairs);
        firstDistance = 0;
        endDistance = 8;
    }
    else
    {
        pairs[0][0] = analysis.brightest;
        pairs[0][1] = analysis.darkest;
    }
    for (int n = 0; n < pairCount; ++n)
        for (int d = firstDistance; d < endDistance; ++d)
        {
            // Copies, because the swap below depends on the distance and must not change the pair
            // for the next one.
            Rgb4 c1 = pairs[n][0];
            Rgb4 c2 = pairs[n][1];
            // The decoder reads the distance's low bit from the colour order
            // (1 when the first is not smaller), so equal colours cannot
            // carry an even distance.
            if (c1.Packed() == c2.Packed())
            {
                if ((d & 1) == 0)
                    continue;
            }
            else if (((d & 1) == 0) == (c1.Packed() > c2.Packed()))
                std::swap(c1, c2);
            const Rgb one = c1.Expanded();
            const Rgb two = c2.Expanded();
            const int distance = kDistances[d];
            // Built after the swap, so that the stored indices match the colour order the decoder
            // will see.
            const Rgb paints[4] = {Shift(one, distance), Shift(one, -distance), Shift(two, distance),
                                   Shift(two, -distance)};
            uint32_t indices[16];
            const int error = PaintError(block, paints, indices);
            if (error >= result.error)
                continue;
            result.error = error;
            const int redField = c1.r;
            const int greenTop = c1.g >> 1;
            // Bits 7-3 as a 5-bit red with bits 2-0 as its signed difference
            // must stay inside 0..31, or the block would read as T mode.
            const int difference = greenTop >= 4 ? greenTop - 8 : greenTop;
            // Bit 7 is spare and adds 16 to the red base when needed. Red 1 with green 8 gives
            // greenTop 4, a difference of -4 and a sum of -3; with the bit set the sum is 13.
            // Without it the sum is at most 15 + 3, so no upper check is needed.
            const int high = redField + difference < 0 ? 1 : 0;
            result.bytes[0] = uint8_t((high << 7) | (redField << 3) | greenTop);
            // Carries the lowest green bit and the upper three blue bits of the first colour; the
            // last blue bit opens the next byte.
            result.bytes[1] = kOverflow[((c1.g & 1) << 3) | (c1.b >> 1)];
            result.bytes[2] = uint8_t(((c1.b & 1) << 7) | (c2.r << 3) | (c2.g >> 1));
            // Only the upper two bits of the distance index are stored, in bits 2 and 0; the
            // lowest is already carried by the colour order.
            result.bytes[3] = uint8_t(((c2.g & 1) << 7) | (c2.b << 3) | (((d >> 2) & 1) << 2) |
                                      ((block.transparent ? 0 : 1) << 1) | ((d >> 1) & 1));
            StoreIndices(result.bytes, indices);
        }
}
} // namespace

int32_t EncodeETC2Block(const uint32_t pixels[16], int32_t quality, ETC2BlockResult& result)
{
    const Block block(pixels);
    const bool differential = SearchDifferential(block, quality, result);
    // Even at the lowest quality the T mode remains the fallback, since it has no limit on how far
    // its two colours lie apart and so yields a block for a fresh result.
    if (quality < 10 && differential)
        return result.error;
    const ColourAnalysis analysis = AnalyseColours(block);
    SearchT(block, analysis, quality, result);
    if (quality > 20)
        SearchH(block, analysis, quality, result);
    return result.error;
}

void EncodeETC2Image(int32_t width, int32_t height, const uint32_t* pixels, uint8_t* blocks, int32_t quality)
{
    const int32_t blocksPerRow = width / 4;
    for (int32_t by = 0; by < height / 4; ++by)
        for (int32_t bx = 0; bx < blocksPerRow; ++bx)
        {
            uint32_t block[16];
            // The row offset is computed in 64 bits, because the pixel index of a large image can
            // pass the range of int32_t.
            for (int y = 0; y < 4; ++y)
                std::memcpy(block + 4 * y, pixels + (int64_t(by) * 4 + y) * width + int64_t(bx) * 4,
                            4 * sizeof(uint32_t));
            // Must be new for each block: a small error left from the previous one would reject
            // the candidates and repeat its bytes.
            ETC2BlockResult result;
            EncodeETC2Block(block, quality, result);
            std::memcpy(blocks + (int64_t(by) * blocksPerRow + bx) * 8, result.bytes, 8);
        }
}
} // namespace ke
