#pragma once

// The studio render tests' "fx/plain.glsl": a shader whose stages do
// nothing, for the effects of objects whose drawing the tests do not look at.

namespace ke::test
{
inline constexpr const char* kPlainShader =
    "#if defined(KE_SHADER_VERTEX)\nvoid KEMain() {}\n#else\nvoid KEMain() {}\n#endif\n";
} // namespace ke::test
