// TIFF pages with every Orientation tag, as cameras, scanners and Pillow write them, opened as
// image documents and saved as PDF by the program's own PDF writer: the PDF shows each page as
// it is viewed, turned or mirrored alike.

#include "ImageDocTestSupport.h"

#include "imaging/ImageCodec.h"
#include "imaging/ImagingTypes.h"
#include "imaging/ViewOrientation.h"
#include "support/TestEnvironment.h"

using doctest::ImageDocTestBase;

namespace {

class ForeignFilesTiffDocument : public ImageDocTestBase {};

// A 300 x 200 grey page as it is viewed - a dark bar on the left, a mid-grey foot to its right,
// a light block at the top right - stored so that the tag `orientation` shows it so.
QString ViewedPageStoredWith(const QString& path, int orientation) {
    const QString script =
        QStringLiteral(
            "from PIL import Image, ImageDraw\n"
            "im = Image.new('L', (300, 200), 255)\n"
            "d = ImageDraw.Draw(im)\n"
            "d.rectangle((10, 10, 40, 150), fill=0)\n"
            "d.rectangle((41, 120, 120, 150), fill=90)\n"
            "d.rectangle((200, 30, 280, 70), fill=170)\n"
            "T = Image.Transpose\n"
            "undo = {2: T.FLIP_LEFT_RIGHT, 3: T.ROTATE_180, 4: T.FLIP_TOP_BOTTOM, 5: T.TRANSPOSE,\n"
            "        6: T.ROTATE_90, 7: T.TRANSVERSE, 8: T.ROTATE_270}\n"
            "o = %2\n"
            "if o in undo:\n"
            "    im = im.transpose(undo[o])\n"
            "im.save('%1', dpi=(100, 100), tiffinfo={274: o})\n")
            .arg(path)
            .arg(orientation);
    EXPECT_EQ(testenv::RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script}), 0);
    return path;
}

// The grey values of the viewed page at points inside each of its parts and beside them.
std::vector<int> Probes(const QString& path) {
    CPageBitmap stored, viewed;
    if (CImageCodec::LoadPage(path, 1, 0, 0, stored) != ImgOk || !TurnToView(stored, viewed) ||
        viewed.Width() != 300 || viewed.Height() != 200)
        return {};
    std::vector<int> v;
    for (auto [x, y] : {std::pair{25, 80}, {80, 135}, {240, 50}, {150, 100}, {280, 180}, {25, 180}, {60, 50}})
        v.push_back(viewed.PixelColour(x, y).red);
    return v;
}

} // namespace

TEST_F(ForeignFilesTiffDocument, EveryOrientationIsSavedAsPdfAsItIsViewed) {
    const std::vector<int> expected = {0, 90, 170, 255, 255, 255, 255};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QString source =
            ViewedPageStoredWith(Path(QStringLiteral("o%1.tif").arg(orientation)), orientation);
        ASSERT_EQ(Probes(source), expected);
        CRQ9TIFFDoc* doc = Open(source);
        ASSERT_NE(doc, nullptr);
        const QString pdf = Path(QStringLiteral("o%1.pdf").arg(orientation));
        EXPECT_TRUE(doc->SaveAsPDFByOwnWriter(pdf));
        Close(doc);
        const QString back = Path(QStringLiteral("o%1back.tif").arg(orientation));
        ASSERT_EQ(testenv::RunTool(testenv::InstallDir() + QStringLiteral("/velmora"),
                                   {QStringLiteral("/C0"), pdf, QStringLiteral("/D:") + back}),
                  0);
        EXPECT_EQ(Probes(back), expected);
    }
}
