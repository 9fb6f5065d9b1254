#pragma once

// The voxel scene's sources drawn straight from a voxel-database collection
// (no KEVV stream): before each prerender their render collections are
// loaded, and a source that has neither a stream nor a collection is
// reported, at most once per 10 s process-wide, as an error line (message
// type 12):
// "Error: _KEVVRenderer::ScanGraphs: Source #" i " has no ph - was it
// partially released recently? Source coder=" stream " collection=" index
// " is_atlas=" Yes/No " vscheme=" Valid/Invalid " lman=" layer manager
// " vLay=" voxel layer "\n". Reads the renderer only; main thread.

#include <cstdint>

struct _KvRendVolumeSettings;
namespace KERendVolume
{
class _KEVVRenderer;
}

namespace ke::studio
{
// The number of collection sources whose layers loaded; nowS is the clock
// the error's interval is measured on.
int32_t LoadSourcesWithoutStream(KERendVolume::_KEVVRenderer& renderer, _KvRendVolumeSettings* settings, double nowS);

// Test only: the next broken source is reported at once.
void ResetSourceWithoutStreamReport();
} // namespace ke::studio
