/*
 * Converts 8-bit CIELab pixels between the signed a* and b* bytes of TIFF and the 16-bit values
 * Little CMS computes with. Little CMS asks the factory in the plug-in record for a routine, then
 * calls that routine for each pixel and goes on from the pointer it returns. The unroll routines
 * read a pixel ahead of the transform, the pack routines write one after it.
 */
#include "outputcore/TiffLabFormatter.h"

namespace {

// A TIFF a*/b* byte (a signed byte) to the 16-bit Lab encoding.
cmsUInt16Number FromSignedByte(cmsUInt8Number byte) {
    // -128 gives 0, 0 gives 128 x 257 = 32896, and 127 gives 65535, so the full 16-bit range is
    // used.
    return static_cast<cmsUInt16Number>((static_cast<signed char>(byte) + 128) * 257);
}

// A 16-bit a*/b* value back to the TIFF signed byte.
cmsUInt8Number ToSignedByte(cmsUInt16Number value) {
    // The inner division scales 0..65535 to 0..65280, the outer one rounds that to a byte: 32896
    // gives 32768, then s = 128, which is stored as 0. A value of 0 gives s = 0, stored as byte
    // 128, the signed -128.
    const unsigned s = ((static_cast<unsigned>(value) * 256 + 128) / 257 + 128) / 256;
    return static_cast<cmsUInt8Number>(s < 128 ? s + 128 : s - 128);
}

} // namespace

cmsUInt8Number* UnrollTiffLab8(struct _cmstransform_struct*, cmsUInt16Number values[], cmsUInt8Number* buffer,
                               cmsUInt32Number) {
    values[0] = static_cast<cmsUInt16Number>(buffer[0] * 257);
    values[1] = FromSignedByte(buffer[1]);
    values[2] = FromSignedByte(buffer[2]);
    return buffer + 3;
}

cmsUInt8Number* PackTiffLab8(struct _cmstransform_struct*, cmsUInt16Number values[], cmsUInt8Number* buffer,
                             cmsUInt32Number) {
    // Adding 257 before dividing by 514 rounds L / 257 to the nearest whole number: 128 gives 513
    // / 514 = 0, 129 gives 515 / 514 = 1.
    buffer[0] = static_cast<cmsUInt8Number>((2 * static_cast<unsigned>(values[0]) + 257) / 514);
    buffer[1] = ToSignedByte(values[1]);
    buffer[2] = ToSignedByte(values[2]);
    return buffer + 3;
}

cmsUInt8Number* UnrollTiffLab8Planar(struct _cmstransform_struct*, cmsUInt16Number values[],
                                     cmsUInt8Number* buffer, cmsUInt32Number stride) {
    values[0] = static_cast<cmsUInt16Number>(buffer[0] * 257);
    // With a stride of 1000, pixel 5 is read from bytes 5, 1005 and 2005.
    values[1] = FromSignedByte(buffer[stride]);
    values[2] = FromSignedByte(buffer[2 * stride]);
    return buffer + 1;
}

cmsUInt8Number* PackTiffLab8Planar(struct _cmstransform_struct*, cmsUInt16Number values[],
                                   cmsUInt8Number* buffer, cmsUInt32Number stride) {
    buffer[0] = static_cast<cmsUInt8Number>((2 * static_cast<unsigned>(values[0]) + 257) / 514);
    buffer[stride] = ToSignedByte(values[1]);
    buffer[2 * stride] = ToSignedByte(values[2]);
    return buffer + 1;
}

cmsFormatter TiffLabFormatterFactory(cmsUInt32Number type, cmsFormatterDirection direction,
                                     cmsUInt32Number flags) {
    cmsFormatter formatter{};
    formatter.Fmt16 = nullptr;
    // A null Fmt16 tells Little CMS that this factory does not serve the format, and it looks
    // further, in the end among its own formatters.
    if (flags & CMS_PACK_FLAGS_FLOAT)
        return formatter;
    const bool input = direction == cmsFormatterInput;
    // The whole format word must match, so a Lab format with any other bit set, such as extra
    // channels, gets no routine here.
    if (type == TYPE_Lab_8)
        formatter.Fmt16 = input ? UnrollTiffLab8 : PackTiffLab8;
    else if (type == (TYPE_Lab_8 | PLANAR_SH(1)))
        formatter.Fmt16 = input ? UnrollTiffLab8Planar : PackTiffLab8Planar;
    return formatter;
}

cmsPluginFormatters* TiffLabFormatterPlugin() {
    // Static, so the returned pointer stays valid after the call.
    static cmsPluginFormatters plugin = {
        {cmsPluginMagicNumber, 2000, cmsPluginFormattersSig, nullptr},
        TiffLabFormatterFactory,
    };
    return &plugin;
}
