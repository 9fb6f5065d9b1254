// Sanitizer settings built into every program, tool, test executable and fuzz
// target, so that each behaves the same under ctest or scripts/fuzz, under a
// test that starts it and when run by hand.

extern "C" {
// Leaks inside system libraries that the programs load but do not own (the
// X11 and D-Bus stacks under SDL's video subsystem, Mesa's software driver).
const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:swrast_dri.so\n"
           // Mesa's lavapipe, its LLVM and the Vulkan validation layer (kept
           // loaded by the Vulkan tests so that their frames have names).
           "leak:libvulkan_lvp.so\n"
           "leak:libLLVM-15.so\n"
           "leak:libVkLayer_khronos_validation.so\n"
           // The OpenXR loader keeps records of every instance it made.
           "leak:libopenxr_loader.so\n"
           // tinyexr (Debian's libtinyexr 1.0.1) loses a few small blocks of
           // its own when it refuses a damaged image after reading its
           // header; the import frees everything tinyexr hands back. assimp
           // (Debian's 5.2) loses meshes of its own on some damaged glTF
           // files; its importer keeps every scene it hands out, so nothing
           // of assimp's is ours to free.
           "leak:libtinyexr.so\n"
           "leak:libassimp.so\n";
}

// The suppressions silence one known report inside RapidJSON's headers (the
// build makes pointer-overflow reports recoverable for it); halt_on_error
// stops the program at every other recoverable report, as at the others.
const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" KE_UBSAN_SUPPRESSIONS;
}

// The runtime's own record of each thread's dynamic TLS blocks is off. For a
// block that starts 16 bytes past a page boundary it takes the 16 bytes
// before it (the allocator's chunk header) for the block header of glibc
// 2.19 and records a range of garbage, which the leak check's tracer then
// reads and dies on ("Tracer caught signal 11") at the exit of a program that
// loaded a library with TLS, such as Mesa's drivers, whenever the heap's
// layout puts the block there. glibc allocates those blocks on the heap, and
// its thread vector that points at them is scanned, so what they point to
// stays reachable without the record.
const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
}
