#pragma once

#include <lcms2_plugin.h>

// TIFF keeps the a* and b* of 8-bit CIELab pages as signed bytes; Little CMS's own 8-bit Lab
// format keeps them offset by 128. These formatters read and write the TIFF form, and the
// factory hands them to Little CMS for the 8-bit Lab format only.

// Three TIFF CIELab bytes to three 16-bit Lab values: L x 257, (signed a + 128) x 257, likewise b.
cmsUInt8Number* UnrollTiffLab8(struct _cmstransform_struct* transform, cmsUInt16Number values[],
                               cmsUInt8Number* buffer, cmsUInt32Number stride);
// Three 16-bit Lab values to three TIFF CIELab bytes: L / 257 rounded, a and b back to signed bytes.
cmsUInt8Number* PackTiffLab8(struct _cmstransform_struct* transform, cmsUInt16Number values[],
                             cmsUInt8Number* buffer, cmsUInt32Number stride);

// The same for a planar page: the three bytes of a pixel lie `stride` bytes apart (one plane from
// the next); the buffer moves on by one byte per pixel.
cmsUInt8Number* UnrollTiffLab8Planar(struct _cmstransform_struct* transform, cmsUInt16Number values[],
                                     cmsUInt8Number* buffer, cmsUInt32Number stride);
cmsUInt8Number* PackTiffLab8Planar(struct _cmstransform_struct* transform, cmsUInt16Number values[],
                                   cmsUInt8Number* buffer, cmsUInt32Number stride);

// The formatter for a format and direction: the routines above for the 8-bit Lab format without
// extra channels, contiguous or planar, in 16-bit precision; none for everything else.
cmsFormatter TiffLabFormatterFactory(cmsUInt32Number type, cmsFormatterDirection direction,
                                     cmsUInt32Number flags);

// The formatters plug-in record that carries the factory, for a Little CMS context.
cmsPluginFormatters* TiffLabFormatterPlugin();
