/*
 * Keeps the engine in a function-local static, seeded with a single random_device draw on first
 * call.
 */
#include "Core/Misc/Random.h"

namespace ke::Random
{
std::mt19937_64& GetEngine()
{
    static std::mt19937_64 engine = [] {
        std::random_device source;
        return std::mt19937_64(static_cast<std::mt19937_64::result_type>(source()));
    }();
    return engine;
}
} // namespace ke::Random
