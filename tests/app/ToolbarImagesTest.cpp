// The hatch and text-stamp buttons of the image toolbar show the active image document's hatch
// pattern and stamp colour; the entries of their menus show the same images.
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/CommandFaces.h"
#include "imagedoc/ChildViewTIFF.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QImage>
#include <QMdiArea>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

QImage Face(const QIcon& icon) {
    return icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
}

class ToolbarImages : public OutputDialogsApp {};

TEST_F(ToolbarImages, EveryPatternAndColourHasItsOwnImage) {
    EXPECT_TRUE(ToolbarImageIcon(kFirstHatchImage - 1).isNull());
    EXPECT_TRUE(ToolbarImageIcon(kLastToolbarImage + 1).isNull());
    std::vector<QImage> faces;
    for (int i = kFirstHatchImage; i <= kLastToolbarImage; ++i) {
        const QIcon icon = ToolbarImageIcon(i);
        ASSERT_FALSE(icon.isNull()) << i;
        faces.push_back(Face(icon));
    }
    for (size_t a = 0; a < faces.size(); ++a)
        for (size_t b = a + 1; b < faces.size(); ++b)
            EXPECT_NE(faces[a], faces[b]) << a + kFirstHatchImage << " and " << b + kFirstHatchImage;
    // The menu entries that choose a pattern or colour show its image.
    const std::pair<int, int> entries[] = {{32835, 37}, {32840, 42}, {32841, 43}, {32845, 45}};
    for (auto [command, image] : entries)
        EXPECT_EQ(Face(CommandIcon(command)), Face(ToolbarImageIcon(image))) << command;
}

TEST_F(ToolbarImages, ButtonsFollowTheActiveDocument) {
    const QString file = testenv::NewFolder(QStringLiteral("toolbarimages")) + QStringLiteral("/page.tif");
    ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Rgb, 300, 200)}));
    app.m_canEditImage = 1;
    ASSERT_NE(AppOpenDocumentFile(app, file), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<CChildViewTIFF*>(frame->MdiArea()->currentSubWindow()) != nullptr; },
        testenv::kWaitDeadlineMs));
    QToolButton* hatch = frame->HatchingButton();
    QToolButton* stamp = frame->TextStampButton();
    ASSERT_NE(hatch, nullptr);
    ASSERT_NE(stamp, nullptr);
    // A new document starts with black diagonal lines and black text.
    EXPECT_EQ(Face(hatch->icon()), Face(ToolbarImageIcon(37)));
    EXPECT_EQ(Face(stamp->icon()), Face(ToolbarImageIcon(43)));
    struct Step {
        int command;
        QToolButton* button;
        int image;
    };
    for (const Step& s :
         {Step{32838, hatch, 40}, Step{32843, stamp, 44}, Step{32836, hatch, 38}, Step{32845, stamp, 45}}) {
        SCOPED_TRACE(s.command);
        ASSERT_TRUE(frame->SendCommand(s.command));
        EXPECT_EQ(Face(s.button->icon()), Face(ToolbarImageIcon(s.image)));
    }
}

} // namespace
