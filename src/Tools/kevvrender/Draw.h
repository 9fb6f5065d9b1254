#pragma once

// kevvrender draw --stream FILE --camera x,y,z,yaw,pitch --frames N
//                 [--render-device Null|GL|Vulkan] [--render-device-dbglvl N]
//                 [--move dx,dy,dz] [--grouping 0|1|2]
//                 [--passes 0|1] [--shadow-maps N] [--server-clients N]
//                 [--target-format rgba|dxt1|pbr0|etc2] [--tsegms N] [--gchunks N]
//                 [--out PICTURE.png] [--dump-tsegms FILE]
//
// Runs the renderer's frames as the voxel scene does: StartFrame, the load
// budget, the load phase through a VRAM data loader, the scan phase, then
// per frame the render passes (N shadow maps, then the colour view), the
// collect phase and DrawCollectedRAs of every pass into a draw target. The
// video memory is one TSegm material of --tsegms cells of 64 x 64 texels
// (default 4096; rounded up to whole rows of a near-square texture) in the
// target format (default rgba), which the loader transcodes to, and one
// gchunk buffer of --gchunks chunks of 1024 gelms (default 4096). The Null
// device without --out or --dump-tsegms uploads and draws nothing; it
// counts.
//
// On GL or Vulkan (under a display; llvmpipe and lavapipe will do; Vulkan gets
// a small window to present to), and on Null with --out or --dump-tsegms, the
// renderer core runs with the data folder beside the program: the loader
// uploads the TSegms into one texture of the target format (rgba, dxt1 or
// etc2; pbr0 is refused, and a device that does not take the format exits 1)
// and the gelms into one gchunk stream, and the last frame's colour pass is
// drawn through the core draw target with "vpuzzle_material" into a 192 x 108
// picture (a 60-degree vertical field from the camera, depth tested, cleared
// to RGB 51, 102, 153), which --out saves as a PNG, top row first. The Null
// device neither clears nor draws it (all zero). At the end the texture is
// read back: for rgba, "TSegm check: " n " of " m " equal the stream's
// texels\n" over every loaded node's TSegms (the Null device keeps no texels:
// none equal); --dump-tsegms writes each such TSegm as a record of w, h, the
// stream's sample format and byte count (u32 each) with its bytes, then the
// texture's format (0 rgba, 1 dxt1, 3 etc2) and byte count with the bytes read
// back from its slot (rows of texels, or of 4 x 4 blocks). Its logged warnings
// (debug level 2 adds Vulkan's validation layer) go to the standard output.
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
