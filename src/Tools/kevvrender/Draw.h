#pragma once

// kevvrender draw --stream FILE --camera x,y,z,yaw,pitch --frames N
//                 [--render-device Null|GL|Vulkan] [--render-device-dbglvl N]
//                 [--move dx,dy,dz] [--grouping 0|1|2]
//                 [--passes 0|1] [--shadow-maps N] [--server-clients N]
//                 [--target-format rgba|dxt1|pbr0|etc2] [--tsegms N] [--gchunks N]
//
// Runs the renderer's frames as the voxel scene does: StartFrame, the load
// budget, the load phase through a VRAM data loader, the scan phase, then
// per frame the render passes (N shadow maps, then the colour view), the
// collect phase and DrawCollectedRAs of every pass into a draw target. The
// video memory is one TSegm material of --tsegms cells of 64 x 64 texels
// (default 4096; rounded up to whole rows of a near-square texture) in the target format (default rgba), which the loader
// transcodes to, and one gchunk buffer of --gchunks chunks of 1024 gelms
// (default 4096). The Null device uploads and draws nothing; it counts.
// GL or Vulkan (under a display; llvmpipe and lavapipe will do; Vulkan
// gets a small window to present to) uploads the TSegms into one RGBA
// texture and the gelms into one vertex buffer, draws nothing either, and
// at the end reads the texture back: "TSegm check: " n " of " m " equal the
// stream's texels\n" over every loaded node's TSegms. A device takes only
// the rgba target format; its logged warnings (debug level 2 adds Vulkan's
// validation layer) go to the standard output.
//
// Per frame it prints
//   "Frame " f ": load db " requested "/" within " stream " requested "/"
//   within " limits " l0 "/" l1 " draw BindMaterial " n " DrawRange " n
//   " gelms " n " RAs " n "\n"
// and at the end DebugPrintPasses, "TSegm slots " used "/" total
// " gchunks " used "/" total "\n" and the node statistics. With
// --server-clients K the renderer is a server whose clients take slots
// 1..K (slot 0 is its own view), prints the per-client streaming line each
// frame, and at the end "Client " k " actions:", the types of the first 8
// actions of each client's list and ", first node data at " its index (-1
// none). Bad arguments exit 2, a stream that does not open 1.

int RunDraw(int argc, char** argv);
