/*
 * Reports shader errors to the graphics layer and compares the lines the studio makes from them:
 * equal reports share one line with a count, and lines follow the order in which the errors were
 * first reported.
 */
#include "Studio/App/ShaderErrorLines.h"

#include "Graphics/ShaderErrors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
TEST(ShaderErrorLinesTest, OneLinePerErrorWithItsRepeatCount)
{
    ke::graphics::ClearShaderErrors();
    EXPECT_TRUE(ke::studio::GetShaderErrorLines().empty());
    ke::graphics::ReportShaderError("ui_effect", "Fragment", "0:12: 'x' : undeclared identifier");
    for (int i = 0; i < 3; ++i)
        ke::graphics::ReportShaderError("sky", "Link", "no main");
    // A null message is accepted and leaves nothing after the colon.
    ke::graphics::ReportShaderError("sky", "Vertex", nullptr);
    EXPECT_THAT(ke::studio::GetShaderErrorLines(),
                ::testing::ElementsAre("Shader error - effect 'ui_effect', Fragment: 0:12: 'x' : undeclared identifier",
                                       "Shader error - effect 'sky', Link: no main (x3)",
                                       "Shader error - effect 'sky', Vertex: "));
    ke::graphics::ClearShaderErrors();
}
} // namespace
