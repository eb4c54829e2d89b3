#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPDFPages;

// One image XObject of a page: its facts as the PDF states them and where its stream lies in the
// file. The data itself is read when it is needed (CPDFParse::ImageData).
struct pageImageRec {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerComponent = 0;
    bool colour = false;     // three components (DeviceRGB)
    std::string filter;      // the /Filter value
    std::string colourSpace; // the /ColorSpace value (resolved when indirect)
    int32_t ccittK = 0;      // /K of the CCITT parameters
    bool ascii85 = false;    // data still ASCII85-encoded
    bool dataRead = false;   // the image's data was read and checked
    bool indexed = false;
    bool greyRamp = true;
    bool predictor = false;  // TIFF-style predictor 2 on the data
    bool rawSamples = false; // data already decoded to plain samples (PNG predictors undone)
    bool invert = false;     // 1-bit samples mean the opposite of DeviceGray (BlackIs1, Decode)
    bool imageMask = false;
    bool jpegRgb = false;      // a three-component JPEG stream without the YCbCr transform
    uint64_t streamOffset = 0; // the stream's data in the file
    uint64_t streamLength = 0;
    bool streamAscii85 = false;             // the stream is ASCII85-encoded under its compression
    bool pngPredictor = false;              // its rows carry PNG predictors, undone as the data is read
    std::vector<uint16_t> red, green, blue; // 256 entries each (value x 256) for indexed images
};

// A page of an image-only PDF: up to two images, the second being the red layer of a
// two-colour page.
class CPDFPage {
public:
    explicit CPDFPage(CPDFPages* owner) : m_owner(owner) {}
    virtual ~CPDFPage() = default;

    // The page's MediaBox (left, bottom, right, top), or the page tree's when the page has none.
    // False when neither has one with a width above 0.
    bool GetMediaBox(double box[4]) const;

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
    // How far a viewer turns the page clockwise: its /Rotate or an inherited one (0, 90, 180, 270).
    int m_rotate = 0;
    pageImageRec m_image[2];
};
