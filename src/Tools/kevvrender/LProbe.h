#pragma once

// kevvrender lprobe --tex W,H,D [--diag] [--tracer const|dir]
//                   [--darken lightness,exponent] [--hu-set FILE] [--png OUT]
//
// Sets up a light-probe volume texture of W x H x D texels (printing how many
// 3^3 and 7^3 probes fit), takes the default diffuse and specular probes and
// computes them as the voxel scene's light-probe agent does: the specular
// 7^3 probe traced (a constant colour, or a sky bright above and dark below),
// its shells reconstructed, the diffuse 3^3 probe from it, then optionally
// the bottom face darkened and the specular probe rebuilt. --diag builds the
// weight tables with their diagnostics. The directions come from --hu-set,
// or are generated for this run. --png writes the probes' z slices side by
// side, 16 pixels a texel, the specular row above the diffuse one.
// Prints "Default probes: specular " i " (7^3 at x,y,z), diffuse " j " (3^3
// at x,y,z)" and the probes' texels per z slice. Bad arguments exit 2, a
// failed set-up or PNG 1.

int RunLProbe(int argc, char** argv);
