/*
 * Computes the shadow cascades of a directional light for one fixed camera and prints inputs and
 * results as text, without preparing a graphics adapter. Cascades parses the split distances and
 * the light direction, passes them with the camera's matrices to ComputeCascades, and lists the
 * outcome cascade by cascade.
 */
#include "Tools/kedraw/Kedraw.h"

#include "Core/Math/Camera.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Renderer/Light.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ke::kedraw
{
namespace
{
// Fails on the first item that is not entirely a number, leaving the items before it in the
// output, so the result counts only when this returns true.
bool ParseFloats(const std::string& text, std::vector<float>& out)
{
    out.clear();
    for (const std::string& item : SplitString(text, ","))
    {
        char* end = nullptr;
        const float value = std::strtof(item.c_str(), &end);
        if (item.empty() || end == nullptr || *end != '\0')
            return false;
        out.push_back(value);
    }
    return !out.empty();
}

// Prints the elements row by row on one line; nine significant digits are enough to read a float
// back exactly.
void PrintMatrix(const char* label, const TMatrix4<float>& m)
{
    std::printf("%s", label);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            std::printf(" %.9g", m(r, c));
    std::printf("\n");
}
} // namespace

int Cascades(const CommandLine& commandLine)
{
    std::vector<float> splits;
    std::vector<float> light;
    const std::string* splitText = commandLine.FindOption("splits");
    const std::string* lightText = commandLine.FindOption("light");
    // The light needs exactly three components and is passed on as given, without being normalized
    // here.
    if (!splitText || !ParseFloats(*splitText, splits) || !lightText || !ParseFloats(*lightText, light) ||
        light.size() != 3)
    {
        std::fputs("kedraw cascades --splits D,D,... --light X,Y,Z [--size TEXELS]\n", stderr);
        return 2;
    }
    const float size = static_cast<float>(commandLine.GetOptionUInt("size", 2048));

    // The camera a fresh renderer starts with.
    CameraView camera({0.0f, 0.0f, 0.0f}, {5.0f, 2.0f, 15.0f}, CameraProjection(0.1f, 10000.0f, 75.0f, 1.0f));
    const TMatrix4<float> projection = camera.GetProjectionMatrix();
    const TMatrix4<float> world = camera.GetWorldMatrix();

    renderer::DirectionalLight sun;
    sun.direction = {light[0], light[1], light[2]};
    std::vector<TMatrix4<float>> matrices;
    std::vector<float> texelSizes;
    std::vector<renderer::CascadePlanes> planes;
    // Copied before the call because splits is handed to ComputeCascades and printed afterwards as
    // a value of its own, next to the distance asked for.
    const std::vector<float> distances = splits;
    const float margin = 100.0f;
    sun.ComputeCascades(projection, world, splits, margin, matrices, size, texelSizes, planes);

    std::printf("size %.9g\nmargin %.9g\n", size, margin);
    std::printf("light %.9g %.9g %.9g\n", light[0], light[1], light[2]);
    PrintMatrix("projection", projection);
    PrintMatrix("world", world);
    // Relies on ComputeCascades having filled the matrices, texel sizes and planes with an entry
    // for each split.
    for (size_t i = 0; i < splits.size(); ++i)
    {
        std::printf("cascade %zu distance %.9g\n", i, distances[i]);
        std::printf("  split %.9g\n", splits[i]);
        // The width covered by the whole map: a texel of 0.05 at size 2048 gives 102.4.
        std::printf("  extent %.9g\n", texelSizes[i] * size);
        std::printf("  texel %.9g\n", texelSizes[i]);
        PrintMatrix("  matrix", matrices[i]);
        for (size_t p = 0; p < planes[i].size(); ++p)
            std::printf("  plane %zu %.9g %.9g %.9g %.9g\n", p, planes[i][p].x, planes[i][p].y, planes[i][p].z,
                        planes[i][p].w);
    }
    return 0;
}
} // namespace ke::kedraw
