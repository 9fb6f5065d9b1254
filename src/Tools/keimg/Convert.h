#pragma once

// keimg's conversions of an image file to PNG or JPEG:
//
//   keimg topng IN OUT.png [--max W H]
//   keimg tojpg IN OUT.jpg [--max W H] [--quality Q]
//
// IN is any file ke::Image loads whose pixels are 8-bit RGB or RGBA; the
// output shows the picture the right way up whatever row order the decoder
// keeps, scaled down to fit W x H when --max is given (0 leaves an axis
// free), JPEG at quality Q (1..100, default 92). `argv[0]` is the subcommand's
// name and the rest its arguments. Exit status: 0 when written, 1 when the
// input cannot be loaded or encoded or the output cannot be written (one line
// on stderr), 2 for unusable arguments (the usage on stderr).

namespace ke::keimg
{
int RunToPng(int argc, char** argv);
int RunToJpg(int argc, char** argv);
} // namespace ke::keimg
