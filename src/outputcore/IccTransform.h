#pragma once

#include <QString>
#include <lcms2.h>
#include <tiffio.h>

// Colour conversion of TIFF page files before they go to a hot folder: every page is taken as
// sRGB and converted into the colour space of a named ICC profile (absolute colorimetric intent,
// full adaptation), keeping the page's layout, compression and descriptive tags.
//
// All Little CMS work runs in one context of this module that carries the TIFF CIELab formatters
// and the adaptation state, so no call changes process-wide Little CMS state and any thread may
// convert at any time.

// Converts every page of the source into a new target file. True when every page was converted;
// otherwise false and no target is left.
bool ApplyIccToTiff(const QString& sourcePath, const QString& targetPath, const QString& profilePath);

// Converts the current page of `in` into a new page of `out`, directory written. False when the
// page cannot be converted (unknown photometric, a profile that cannot be opened or whose colour
// space has no TIFF form, formats Little CMS refuses, a strip or tile that cannot be read or
// written, a buffer that cannot be had).
bool TransformTiffImage(TIFF* in, TIFF* out, const QString& profilePath);

// The pixel passes over a stripped or a tiled page. The planes are those of a planar page (the
// input's samples and the output's channels), 1 and 1 for a contiguous one.
bool TransformTiffStrips(cmsHTRANSFORM transform, TIFF* in, TIFF* out, int inputPlanes, int outputPlanes);
bool TransformTiffTiles(cmsHTRANSFORM transform, TIFF* in, TIFF* out, int inputPlanes, int outputPlanes);

// The Little CMS format of the current page's pixels as stored. Its colour space is 0 for a
// photometric value without a colour space here.
cmsUInt32Number GetTiffInputFormat(TIFF* in);
// Photometric, samples per pixel, 8 bits per sample and (separated output) the ink set of an
// output page of that pixel type (its planar configuration is copied from the input). False, and nothing
// written, for a pixel type without a TIFF form here (only grey, RGB, CMY, CMYK and Lab have one).
bool WriteOutputTiffTags(int pixelType, TIFF* out);
// Image size, then the layout, compression, resolution and descriptive tags the input has.
void CopyOtherTiffTags(TIFF* in, TIFF* out);

// Channels of a Little CMS pixel type; -1 for a type without a channel count.
int ChannelsFromPixelType(int pixelType);
// The pixel type of an ink count: 1 grey, 4 CMYK, 2, 3 and 5 to 15 the n-channel types; else -1.
int PixelTypeFromChannels(int channels);

// The context every conversion runs in (created on first use, kept for the process's life).
cmsContext IccTransformContext();
