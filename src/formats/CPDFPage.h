#pragma once

#include "formats/PdfFilters.h"
#include "formats/PdfImageSamples.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CPDFPages;

// One image XObject of a page: its facts as the PDF states them and where its stream lies in the
// file. The data itself is read when it is needed (CPDFParse::ImageData).
struct pageImageRec {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerComponent = 0; // of the page it becomes (8 for samples converted below)
    bool colour = false;          // three components (DeviceRGB, or CMYK made RGB)
    std::string filter;           // the /Filter value
    std::string colourSpace;      // the /ColorSpace value (resolved when indirect)
    int32_t ccittK = 0;           // /K of the CCITT parameters
    bool dataRead = false;        // the image's data was read and checked
    bool indexed = false;
    bool greyRamp = true;
    bool predictor = false;  // TIFF-style predictor 2 on the data
    bool rawSamples = false; // the strip holds plain samples (every filter undone)
    bool invert = false;     // 1-bit samples mean the opposite of DeviceGray (BlackIs1, Decode)
    bool imageMask = false;
    bool jpegRgb = false;      // a three-component JPEG stream without the YCbCr transform
    uint64_t streamOffset = 0; // the stream's data in the file
    uint64_t streamLength = 0;
    // The filters undone as the data is read (text encodings, and compressions that the strip
    // does not keep), in order, and the one the strip keeps ("" when none: plain samples).
    std::vector<PdfFilterStep> decodeSteps;
    std::string compression;
    // Samples changed into 8-bit page samples as they are read (2-, 4- and 16-bit samples,
    // CMYK, Decode arrays a TIFF page cannot state): how the decoded samples are laid out, and
    // the object of a CMYK image's ICC profile (0: none).
    bool convert = false;
    PdfSampleLayout source;
    int32_t iccNum = 0, iccGen = 0;
    std::vector<uint16_t> red, green, blue; // 256 entries each (value x 257) for indexed images
    // The image's soft mask (/SMask: its transparency, read as 8-bit grey samples): the samples
    // are put on white with it when they are converted, as viewers show the image.
    std::shared_ptr<const pageImageRec> softMask;
};

// A page of an image-only PDF: up to two images, the second being the red layer of a
// two-colour page.
class CPDFPage {
public:
    explicit CPDFPage(CPDFPages* owner) : m_owner(owner) {}
    virtual ~CPDFPage() = default;

    // The page's MediaBox (left, bottom, right, top), or the page tree's when the page has none,
    // in the page's units (m_userUnit points each). False when neither has one with a width
    // above 0.
    bool GetMediaBox(double box[4]) const;

    // The resolution of image 0 or 1 (the red layer) in pixels per inch along its rows (x) and
    // columns (y): its pixel size over the size at which the content stream places it (the
    // matrix its Do draws under). A page whose placement is not known (or places the image at no
    // size) takes it from the width of the MediaBox, and 400 without one. Sizes on the page are
    // in its units: m_userUnit points each.
    void ImageResolution(int which, double& x, double& y) const;
    // The TIFF orientation (1 to 8) that shows the image's rows as a viewer shows the page: the
    // turn or mirroring of its placement followed by the page's /Rotate.
    int ImageOrientation(int which) const;

    int32_t m_objNum = 0;
    int32_t m_objGen = 0;
    CPDFPages* m_owner = nullptr;
    bool m_hasImage = false;
    bool m_read = false;
    int32_t m_image1Num = 0, m_image1Gen = 0;
    int32_t m_image2Num = 0, m_image2Gen = 0;
    int32_t m_baseImage = 0;
    bool m_hasMediaBox = false;
    double m_mediaBox[4] = {0, 0, 0, 0};
    // What the page takes from the /Pages nodes above it when it does not say so itself: their
    // /Resources value as written and their /MediaBox (when the page has none).
    std::string m_inheritedResources;
    // The size of the page's unit in points (its /UserUnit): pages too long for a side of 14,400
    // points are written in a larger unit, their MediaBox and placements scaled down by it.
    double m_userUnit = 1;
    // How far a viewer turns the page clockwise: its /Rotate or an inherited one (0, 90, 180, 270).
    int m_rotate = 0;
    // The matrix each image is drawn under ([a b c d e f], the unit square to page space), when
    // its Do was found.
    bool m_placed[2] = {false, false};
    double m_placement[2][6] = {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}};
    // The content shows text (invisible: any other is refused): the page carries a text layer.
    bool m_showsText = false;
    pageImageRec m_image[2];
};
