#include "formats/PdfImageSamples.h"

#include "formats/JpegErrorManager.h"
#include "imaging/AllocationLimit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <memory>
#include <type_traits>

namespace {

// Little CMS, loaded when a CMYK image with an ICC profile or an L*a*b* image is first converted: the
// command-line conversion program links only what every conversion uses, and most never meet such an image.
struct LittleCms {
    bool ok = false;
    decltype(&cmsOpenProfileFromMem) openProfileFromMem = nullptr;
    decltype(&cmsGetColorSpace) getColorSpace = nullptr;
    decltype(&cmsCloseProfile) closeProfile = nullptr;
    decltype(&cmsCreate_sRGBProfile) createSrgb = nullptr;
    decltype(&cmsCreateXYZProfile) createXyz = nullptr;
    decltype(&cmsLab2XYZ) labToXyz = nullptr;
    decltype(&cmsAdaptToIlluminant) adapt = nullptr;
    decltype(&cmsCreateTransform) createTransform = nullptr;
    decltype(&cmsDoTransform) doTransform = nullptr;
    decltype(&cmsDeleteTransform) deleteTransform = nullptr;
};

const LittleCms& Lcms() {
    static const LittleCms lcms = [] {
        LittleCms l;
        void* lib = dlopen("liblcms2.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return l;
        auto get = [lib](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        l.ok = get(l.openProfileFromMem, "cmsOpenProfileFromMem") &&
               get(l.getColorSpace, "cmsGetColorSpace") && get(l.closeProfile, "cmsCloseProfile") &&
               get(l.createSrgb, "cmsCreate_sRGBProfile") && get(l.createXyz, "cmsCreateXYZProfile") &&
               get(l.labToXyz, "cmsLab2XYZ") && get(l.adapt, "cmsAdaptToIlluminant") &&
               get(l.createTransform, "cmsCreateTransform") && get(l.doTransform, "cmsDoTransform") &&
               get(l.deleteTransform, "cmsDeleteTransform");
        return l; // the library stays loaded for the rest of the process
    }();
    return lcms;
}

// Sample i (counted over every component) of a row of samples of `bits` bits.
unsigned SampleAt(const uint8_t* row, size_t i, int bits) {
    switch (bits) {
    case 16:
        return unsigned(row[2 * i] << 8 | row[2 * i + 1]);
    case 8:
        return row[i];
    default: {
        const size_t bit = i * size_t(bits);
        return (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1u << bits) - 1);
    }
    }
}

} // namespace

bool PdfSamplesTo8(const std::vector<uint8_t>& in, const PdfSampleLayout& l, std::vector<uint8_t>& out) {
    const size_t comps = size_t(l.components);
    const size_t rowBytes = (size_t(l.width) * comps * size_t(l.bits) + 7) / 8;
    if (l.width <= 0 || l.height <= 0 || in.size() < rowBytes * size_t(l.height) ||
        !PageFitsAllocationLimit(l.width, l.height, 8 * l.components))
        return false;
    const double top = double((1u << l.bits) - 1);
    // A table per component from the sample value to the byte: Decode maps the sample to
    // [dmin, dmax]; colour values are 0..1 there, indexes 0..2^bits-1.
    std::vector<std::vector<uint8_t>> table(comps, std::vector<uint8_t>(size_t(1) << std::min(l.bits, 16)));
    for (size_t c = 0; c < comps; ++c) {
        double lo = 0, hi = l.indexed ? top : 1.0;
        if (l.decode.size() >= 2 * (c + 1)) {
            lo = l.decode[2 * c];
            hi = l.decode[2 * c + 1];
        }
        for (size_t v = 0; v < table[c].size(); ++v) {
            const double x = lo + double(v) * (hi - lo) / top;
            const double byte = l.indexed ? std::floor(x + 0.5) : x * 255.0 + 0.5;
            table[c][v] = uint8_t(std::clamp(byte, 0.0, 255.0));
        }
    }
    out.resize(size_t(l.width) * comps * size_t(l.height));
    uint8_t* o = out.data();
    for (int y = 0; y < l.height; ++y) {
        const uint8_t* row = &in[size_t(y) * rowBytes];
        for (size_t i = 0; i < size_t(l.width) * comps; ++i)
            *o++ = table[i % comps][SampleAt(row, i, l.bits)];
    }
    return true;
}

bool PdfCmykToRgb(std::vector<uint8_t>& pixels, const std::vector<uint8_t>* iccProfile) {
    const size_t n = pixels.size() / 4;
    cmsHPROFILE cmyk = nullptr;
    if (iccProfile && !iccProfile->empty()) {
        if (!Lcms().ok)
            return false; // a profile that cannot be applied
        cmyk = Lcms().openProfileFromMem(iccProfile->data(), cmsUInt32Number(iccProfile->size()));
        if (cmyk && Lcms().getColorSpace(cmyk) != cmsSigCmykData) {
            Lcms().closeProfile(cmyk);
            cmyk = nullptr;
        }
    }
    if (cmyk) {
        const LittleCms& lcms = Lcms();
        cmsHPROFILE srgb = lcms.createSrgb();
        cmsHTRANSFORM t =
            srgb ? lcms.createTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0) : nullptr;
        if (srgb)
            lcms.closeProfile(srgb);
        lcms.closeProfile(cmyk);
        if (!t)
            return false;
        // In place: each block's RGB output is shorter than its CMYK input.
        constexpr size_t kBlock = 4096;
        std::vector<uint8_t> rgb(kBlock * 3);
        for (size_t at = 0; at < n; at += kBlock) {
            const size_t count = std::min(kBlock, n - at);
            lcms.doTransform(t, &pixels[at * 4], rgb.data(), cmsUInt32Number(count));
            std::copy(rgb.begin(), rgb.begin() + ptrdiff_t(count * 3), pixels.begin() + ptrdiff_t(at * 3));
        }
        lcms.deleteTransform(t);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const int k = 255 - pixels[4 * i + 3];
            const uint8_t r = uint8_t((255 - pixels[4 * i]) * k / 255);
            const uint8_t g = uint8_t((255 - pixels[4 * i + 1]) * k / 255);
            const uint8_t b = uint8_t((255 - pixels[4 * i + 2]) * k / 255);
            pixels[3 * i] = r;
            pixels[3 * i + 1] = g;
            pixels[3 * i + 2] = b;
        }
    }
    pixels.resize(n * 3);
    return true;
}

bool PdfLabToRgb(const std::vector<uint8_t>& in, const PdfSampleLayout& l, std::vector<uint8_t>& out) {
    const size_t rowBytes = (size_t(l.width) * 3 * size_t(l.bits) + 7) / 8;
    if (!l.lab || l.components != 3 || l.width <= 0 || l.height <= 0 ||
        in.size() < rowBytes * size_t(l.height) || !PageFitsAllocationLimit(l.width, l.height, 24))
        return false;
    const LittleCms& lcms = Lcms();
    if (!lcms.ok)
        return false;
    // Sample to value, per component: L* 0..100, a* and b* over their range, unless the Decode
    // array maps them otherwise.
    const double top = double((1u << l.bits) - 1);
    double lo[3] = {0, l.labRange[0], l.labRange[2]};
    double hi[3] = {100, l.labRange[1], l.labRange[3]};
    if (l.decode.size() == 6)
        for (int c = 0; c < 3; ++c) {
            lo[c] = l.decode[size_t(2 * c)];
            hi[c] = l.decode[size_t(2 * c + 1)];
        }
    std::vector<std::vector<double>> table(3, std::vector<double>(size_t(1) << std::min(l.bits, 16)));
    for (size_t c = 0; c < 3; ++c) {
        const double least = c == 0 ? 0 : std::min(l.labRange[2 * c - 2], l.labRange[2 * c - 1]);
        const double most = c == 0 ? 100 : std::max(l.labRange[2 * c - 2], l.labRange[2 * c - 1]);
        for (size_t v = 0; v < table[c].size(); ++v)
            table[c][v] = std::clamp(lo[c] + double(v) * (hi[c] - lo[c]) / top, least, most);
    }
    // The values are relative to the colour space's white point (D50's when it gives none that
    // is positive): they become XYZ under that white and are adapted (Bradford) to the D50 of
    // the profile connection space, so that the same values under D50 and D65 are the colours
    // they name under each light; white stays white.
    cmsCIEXYZ white{0.9642, 1.0, 0.8249};
    const cmsCIEXYZ d50 = white;
    const double sum = l.labWhite[0] + l.labWhite[1] + l.labWhite[2];
    if (l.labWhite[0] > 0 && l.labWhite[1] > 0 && l.labWhite[2] > 0 && std::isfinite(sum))
        white = {l.labWhite[0] / l.labWhite[1], 1.0, l.labWhite[2] / l.labWhite[1]};
    cmsHPROFILE xyz = lcms.createXyz();
    cmsHPROFILE srgb = lcms.createSrgb();
    cmsHTRANSFORM t = xyz && srgb ? lcms.createTransform(xyz, TYPE_XYZ_DBL, srgb, TYPE_RGB_8,
                                                         INTENT_RELATIVE_COLORIMETRIC, 0)
                                  : nullptr;
    if (xyz)
        lcms.closeProfile(xyz);
    if (srgb)
        lcms.closeProfile(srgb);
    if (!t)
        return false;
    out.resize(size_t(l.width) * 3 * size_t(l.height));
    std::vector<cmsCIEXYZ> values(size_t(l.width));
    for (int y = 0; y < l.height; ++y) {
        const uint8_t* row = &in[size_t(y) * rowBytes];
        for (size_t x = 0; x < values.size(); ++x) {
            const cmsCIELab lab{table[0][SampleAt(row, 3 * x, l.bits)],
                                table[1][SampleAt(row, 3 * x + 1, l.bits)],
                                table[2][SampleAt(row, 3 * x + 2, l.bits)]};
            cmsCIEXYZ underWhite;
            lcms.labToXyz(&white, &underWhite, &lab);
            lcms.adapt(&values[x], &white, &d50, &underWhite);
        }
        lcms.doTransform(t, values.data(), &out[size_t(y) * size_t(l.width) * 3], cmsUInt32Number(l.width));
    }
    lcms.deleteTransform(t);
    return true;
}

bool PdfDecodeJpeg(const std::vector<uint8_t>& in, int width, int height, int& components,
                   std::vector<uint8_t>& out) {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    cinfo.err = InstallJpegErrorManager(err);
    // Anything the library reports (an error or a warning: data that ends early, a bad code)
    // means the image did not decode completely.
    if (setjmp(err.recover)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, in.data(), static_cast<unsigned long>(in.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.num_components == 1)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else
        cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    components = cinfo.output_components;
    // A header that claims a page larger than a page may be is refused before anything of that
    // size is allocated.
    if (int(cinfo.output_width) != width || int(cinfo.output_height) != height ||
        !PageFitsAllocationLimit(width, height, 8 * components)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const size_t row = size_t(width) * size_t(components);
    out.resize(row * size_t(height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = &out[size_t(cinfo.output_scanline) * row];
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    const bool warned = err.mgr.num_warnings > 0;
    jpeg_destroy_decompress(&cinfo);
    return !warned;
}
