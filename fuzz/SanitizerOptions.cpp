// Sanitizer settings built into every fuzz target, so that a target run by
// hand behaves as under scripts/fuzz.

extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" KE_FUZZ_UBSAN_SUPPRESSIONS;
}

// tinyexr (Debian's libtinyexr 1.0.1) loses a few small blocks of its own
// when it refuses a damaged image after reading its header; the import frees
// everything tinyexr hands back. assimp (Debian's 5.2) loses meshes of its
// own on some damaged glTF files; its importer keeps every scene it hands
// out, so nothing of assimp's is ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libtinyexr.so\nleak:libassimp.so\n";
}
