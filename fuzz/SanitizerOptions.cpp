// Sanitizer settings built into every fuzz target, so that a target run by
// hand behaves as under scripts/fuzz.

extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" KE_FUZZ_UBSAN_SUPPRESSIONS;
}
