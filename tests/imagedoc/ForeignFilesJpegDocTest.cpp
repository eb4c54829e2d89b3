// JPEG files cut off before their end, as an interrupted copy or download leaves them, opened as
// image documents: the page is shown with the rows it lacks white, and the file is said to be
// damaged.

#include "ImageDocTestSupport.h"

#include "support/TestEnvironment.h"

#include <QProcess>

using doctest::ImageDocTestBase;

namespace {

class ForeignFilesJpegDocument : public ImageDocTestBase {};

// A 400 x 300 JPEG from Pillow, dark grey all over, cut after `keep` of its bytes.
QString CutJpeg(const QString& path, double keep) {
    const QString script =
        QStringLiteral("from PIL import Image\n"
                       "Image.new('RGB', (400, 300), (40, 40, 40)).save('%1', quality=90)\n")
            .arg(path);
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    EXPECT_TRUE(testenv::FinishProcess(p) && p.exitCode() == 0);
    QByteArray bytes = doctest::ReadAll(path);
    bytes.truncate(int(bytes.size() * keep));
    EXPECT_TRUE(testenv::WriteFileBytes(path, bytes));
    return path;
}

} // namespace

TEST_F(ForeignFilesJpegDocument, ACutOffJpegIsShownAndSaidToBeDamaged) {
    struct Case {
        const char* name;
        double keep;
        bool damaged;
    };
    const Case cases[] = {{"whole", 1.0, false}, {"half", 0.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        const QString source = CutJpeg(Path(QStringLiteral("%1.jpg").arg(QLatin1String(c.name))), c.keep);
        if (c.damaged)
            testenv::ExpectBoxes({IDOK});
        CRQ9TIFFDoc* doc = Open(source);
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(doc->m_bitmap.IsAllocated());
        EXPECT_EQ(testenv::BoxIds(), c.damaged ? std::vector<int>{2027} : std::vector<int>{});
        // The top rows are the picture; the last row is white where the file ended early.
        EXPECT_LT(doc->m_bitmap.PixelColour(200, 5).red, 80);
        EXPECT_EQ(doc->m_bitmap.PixelColour(200, 299).red,
                  c.damaged ? 255 : doc->m_bitmap.PixelColour(200, 5).red);
        Close(doc);
    }
}
