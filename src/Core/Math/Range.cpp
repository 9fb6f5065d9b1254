/*
 * Converts pairs of bounds between float and 64-bit integer form and moves them to and from binary
 * files and node trees. One tree method serves both directions, chosen by the node's loading flag.
 */
#include "Core/Math/Range.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <limits>

namespace ke
{
namespace
{
int64_t TruncateToInt64(float value)
{
    // -2^63 and 2^63 are exact floats; everything in [-2^63, 2^63) truncates
    // to a representable int64. NaN fails both comparisons.
    constexpr float kLimit = 9223372036854775808.0f;
    // Written as a negated range test so that NaN takes the error path too; casting an
    // unrepresentable float to an integer is undefined. For example, -2.7 gives -2, while 1e19
    // gives the smallest int64.
    if (!(value >= -kLimit && value < kLimit))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}
} // namespace

Rangei Rangef::ToInt64Range() const
{
    return Rangei{TruncateToInt64(a), TruncateToInt64(b)};
}

void Rangef::LoadXFile(XFile& file)
{
    file.LoadRaw2x4(*this);
}

void Rangef::SaveXFile(XFile& file) const
{
    file.SaveRaw2x4(*this);
}

void Rangef::XSer(XNode& node)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild("a"))
            a = static_cast<float>(child->value.GetDouble());
        if (XNode* child = node.FindChild("b"))
            b = static_cast<float>(child->value.GetDouble());
        return;
    }
    node.AddChild("a").value.SetDouble(a);
    node.AddChild("b").value.SetDouble(b);
}

Rangef Rangei::ToRange() const
{
    // A float holds 24 significant bits, so large bounds lose their low digits: 16777217 becomes
    // 16777216.
    return Rangef{static_cast<float>(a), static_cast<float>(b)};
}

void Rangei::LoadXFile(XFile& file)
{
    file.LoadRaw2x8(*this);
}

void Rangei::SaveXFile(XFile& file) const
{
    file.SaveRaw2x8(*this);
}

void Rangei::XSer(XNode& node)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild("a"))
            a = child->value.GetInt64();
        if (XNode* child = node.FindChild("b"))
            b = child->value.GetInt64();
        return;
    }
    node.AddChild("a").value.SetInt64(a);
    node.AddChild("b").value.SetInt64(b);
}
} // namespace ke
