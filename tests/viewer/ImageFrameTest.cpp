#include "ThumbTestSupport.h"

#include "support/TestEnvironment.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"
#include "viewer/CThumb.h"
#include "viewer/CThumbnailView.h"
#include "viewer/EditingHost.h"
#include "viewer/ViewerFrameHost.h"
#include "viewer/ViewerHost.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using thumbtest::CacheFiles;
using thumbtest::FrameHost;
using thumbtest::MakeFrame;
using thumbtest::WritePage;
using thumbtest::WritePages;

namespace {

// The preview dialog's part as an editing host: it counts the edits it is asked for.
class TestEditingHost : public EditingHost {
public:
    int edits = 0;
    int despeckleIndex = 0;
    int BeginImageEdit() override { return ++edits, 1; }
    void UpdateEditButtons() override {}
    void DeskewByTypedAngle() override {}
    int HatchPattern() const override { return 0; }
    void SetHatchPattern(int) override {}
    int StampColor() const override { return 0; }
    void SetStampColor(int) override {}
    int DespeckleIndex() const override { return despeckleIndex; }
    QProgressBar* ProgressControl() const override { return nullptr; }
    QString PageFileName() const override { return {}; }
    bool CollateInForce() const override { return false; }
    bool ReverseOrderInForce() const override { return false; }
};

// Counts the presses of the keys other than modifiers that a widget receives.
class KeySpy : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            presses += key != Qt::Key_Control && key != Qt::Key_Shift;
        }
        return false;
    }
};

QByteArray Bytes(const CPageBitmap& b) {
    return QByteArray(reinterpret_cast<const char*>(b.Data()), int(b.BytesPerRow() * b.Height()));
}

class ImageFrame : public ::testing::Test {
protected:
    void SetUp() override {
        SetViewerHost(nullptr);
        SetViewerFrameHost(nullptr);
        DefaultViewerFrameHost().m_showThumbnails = 1;
        // The viewer toolbar's controls, as the main frame names them.
        toolbar = std::make_unique<QWidget>();
        zoomBox = new QComboBox(toolbar.get());
        zoomBox->setObjectName(QStringLiteral("zoomBox"));
        zoomBox->setEditable(true);
        zoomBox->addItems({QStringLiteral("全体表示"), QStringLiteral("10%"), QStringLiteral("25%"),
                           QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%")});
        pageBox = new QLineEdit(toolbar.get());
        pageBox->setObjectName(QStringLiteral("pageBox"));
        despeckleBox = new QComboBox(toolbar.get());
        despeckleBox->setObjectName(QStringLiteral("despeckleSizeBox"));
        for (int n = 1; n <= 30; ++n)
            despeckleBox->addItem(QString::number(n));
        for (int id : {32200, 32201}) {
            auto* a = new QAction(toolbar.get());
            a->setData(id);
            toolbar->addAction(a);
        }
        DefaultViewerHost().m_viewerToolbar = toolbar.get();
    }
    void TearDown() override { DefaultViewerHost().m_viewerToolbar = nullptr; }

    FrameHost Open(const QString& path, int hostKind = 1, EditingHost* owner = nullptr) {
        FrameHost f = MakeFrame(hostKind, QSize(600, 500), owner);
        EXPECT_TRUE(f.View().OpenFile(path, path));
        QApplication::processEvents();
        return f;
    }
    QAction* ToolbarAction(int id) {
        for (QAction* a : toolbar->actions())
            if (a->data().toInt() == id)
                return a;
        return nullptr;
    }

    std::unique_ptr<QWidget> toolbar;
    QComboBox* zoomBox = nullptr;
    QLineEdit* pageBox = nullptr;
    QComboBox* despeckleBox = nullptr;
};

} // namespace

// With "ENABLE_THUMBVIEW_FILENAMEDLG" 0 the column starts hidden and no thumbnail is built until
// it is shown.
TEST_F(ImageFrame, HiddenColumnBuildsNoThumbnails) {
    DefaultViewerFrameHost().m_showThumbnails = 0;
    FrameHost f = Open(WritePages(QStringLiteral("three.tif"), 3, 300, 200));
    EXPECT_FALSE(f.Strip().isVisible());
    f.Strip().LoadVisibleThumbs(); // a host's pass while hidden
    QApplication::processEvents();
    EXPECT_TRUE(CacheFiles().isEmpty());
    bool enabled = false, checked = true;
    ASSERT_TRUE(f.frame->m_core.UpdateCommand(32310, enabled, checked));
    EXPECT_FALSE(checked);

    ASSERT_TRUE(f.frame->OnCmdMsg(32310));
    QApplication::processEvents();
    EXPECT_TRUE(f.Strip().isVisible());
    EXPECT_EQ(CacheFiles().size(), 3);
    ASSERT_TRUE(f.frame->m_core.UpdateCommand(32310, enabled, checked));
    EXPECT_TRUE(checked);
}

// The frame's keys: taken, with their condition, or passed on.
TEST_F(ImageFrame, TranslatesShortcuts) {
    FrameHost f = Open(WritePage(QStringLiteral("page.tif"), 300, 200, [](int x, int) { return x < 50; }));
    CImageFrameCore& core = f.frame->m_core;
    CImgViewer& page = f.View().PageWindow();

    // Delivered keys: Delete never reaches the page window, Ctrl+C without a selection does.
    KeySpy spy;
    page.installEventFilter(&spy);
    page.setFocus();
    QTest::keyClick(&page, Qt::Key_Delete);
    EXPECT_EQ(spy.presses, 0);
    QTest::keyClick(&page, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(spy.presses, 1);
    page.removeEventFilter(&spy);

    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool selection;
        bool taken;
    } cases[] = {
        // without a selection first (a selection stays once made)
        {Qt::Key_C, Qt::ControlModifier, false, false},
        {Qt::Key_X, Qt::ControlModifier, false, false},
        {Qt::Key_V, Qt::ControlModifier, false, false},
        {Qt::Key_Z, Qt::ControlModifier, false, false},
        {Qt::Key_Delete, {}, false, true},
        {Qt::Key_Backspace, Qt::ControlModifier, false, true},
        {Qt::Key_Plus, Qt::KeypadModifier, false, true},
        {Qt::Key_Minus, Qt::KeypadModifier, false, true},
        {Qt::Key_Plus, {}, false, false},
        {Qt::Key_C, Qt::ControlModifier, true, true},
        {Qt::Key_X, Qt::ControlModifier, true, true},
        {Qt::Key_C, {}, true, false},
    };
    for (const Case& c : cases) {
        if (c.selection)
            page.SelectAll();
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(core.TranslateShortcut(event, false), c.taken) << c.key << " " << int(c.modifiers);
    }

    // Ctrl+C with a selection copies.
    QApplication::clipboard()->clear();
    ASSERT_TRUE(core.TranslateShortcut(QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier)));
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(300, 200));
}

// The page box: a number beyond the last page goes to the last, 0 or less to page 1, and the
// current page's number is only written back.
TEST_F(ImageFrame, PageBoxGoesToTheTypedPage) {
    FrameHost f = Open(WritePages(QStringLiteral("three.tif"), 3, 300, 200));
    CImageFileView& view = f.View();
    struct Case {
        const char* typed;
        int page;
        const char* shown; // the box afterwards ("" = as typed)
    } cases[] = {{"9", 3, ""}, {"0", 1, ""}, {"2", 2, ""}, {"-4", 1, ""}, {"3", 3, ""}, {"03", 3, "3"}};
    for (const Case& c : cases) {
        pageBox->setText(QString::fromUtf8(c.typed));
        f.frame->m_core.OnPageBoxKillFocus();
        EXPECT_EQ(view.m_currentPage, c.page) << c.typed;
        if (*c.shown) {
            EXPECT_EQ(pageBox->text(), QString::fromUtf8(c.shown)) << c.typed;
        }
    }
}

// The zoom box: items 0 to 5 are whole page, 10, 25, 50, 75 and 100 %; a typed number above 100
// sets 100 %, a negative one nothing.
TEST_F(ImageFrame, ZoomBoxSetsTheZoom) {
    FrameHost f = Open(WritePage(QStringLiteral("big.tif"), 3000, 2000, {}));
    CImageFileView& view = f.View();
    CImageFrameCore& core = f.frame->m_core;
    zoomBox->setCurrentIndex(3);
    core.OnZoomBoxSelChange();
    EXPECT_EQ(view.m_zoomPercent, 50);
    struct Case {
        const char* typed;
        int zoom;
    } cases[] = {{"250", 100}, {"-5", 100}, {"40%", 40}, {"0", 0}, {"abc", 0}};
    for (const Case& c : cases) {
        zoomBox->setEditText(QString::fromUtf8(c.typed));
        core.OnZoomBoxKillFocus();
        EXPECT_EQ(view.m_zoomPercent, c.zoom) << c.typed;
        EXPECT_EQ(view.PageWindow().m_zoomLevel, c.zoom) << c.typed;
    }
}

// 32305 from the frame despeckles with the level of the toolbar's combo (index + 1) also without
// an owner dialog; without a raster tool the page stays as it was.
TEST_F(ImageFrame, DespeckleUsesTheToolbarLevel) {
    // A 1 x 1 and a 3 x 3 speck.
    const QString path = WritePage(QStringLiteral("specks.tif"), 200, 100, [](int x, int y) {
        return (x == 20 && y == 20) || (x >= 100 && x < 103 && y >= 50 && y < 53);
    });
    struct Case {
        int index;
        bool small, large; // still there afterwards
    } cases[] = {{0, false, true}, {2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        FrameHost f = Open(path);
        f.View().m_toolFolder = testenv::InstallDir();
        despeckleBox->setCurrentIndex(c.index);
        f.frame->m_core.m_splitter.SetActivePane(0); // the strip has no handler: the frame's runs
        ASSERT_TRUE(f.frame->OnCmdMsg(32305));
        const CPageBitmap& b = f.View().PageWindow().Bitmap();
        EXPECT_EQ(b.PixelIndex(20, 20) == 1, c.small);
        EXPECT_EQ(b.PixelIndex(101, 51) == 1, c.large);
    }
    // Host kind 1 has no tool folder: nothing changes, and 32303 neither.
    FrameHost f = Open(path);
    const QByteArray before = Bytes(f.View().PageWindow().Bitmap());
    despeckleBox->setCurrentIndex(2);
    f.frame->m_core.m_splitter.SetActivePane(0);
    EXPECT_TRUE(f.frame->OnCmdMsg(32305));
    EXPECT_TRUE(f.frame->OnCmdMsg(32303));
    EXPECT_EQ(Bytes(f.View().PageWindow().Bitmap()), before);
    EXPECT_TRUE(f.View().PageWindow().HasBitmap());
}

// In the preview dialog's viewer (kind 0, an editing host) the frame's rotations still only turn
// the view; the strip's thumbnail turns with it and 32874 changes nothing.
TEST_F(ImageFrame, EditingHostFrameTurnsTheViewOnly) {
    TestEditingHost owner;
    FrameHost f =
        Open(WritePage(QStringLiteral("page.tif"), 300, 200, [](int x, int) { return x < 50; }), 0, &owner);
    CImageFileView& view = f.View();
    f.Strip().LoadVisibleThumbs();
    const QByteArray before = Bytes(view.PageWindow().Bitmap());
    f.frame->m_core.m_splitter.SetActivePane(0);
    ASSERT_TRUE(f.frame->OnCmdMsg(32300));
    EXPECT_EQ(owner.edits, 0);
    EXPECT_EQ(Bytes(view.PageWindow().Bitmap()), before);
    EXPECT_EQ(view.m_pageRotation[0], 3);
    EXPECT_EQ(view.PageWindow().GetOrientedSize(), QSize(200, 300));
    ASSERT_TRUE(f.Strip().m_thumbInfos[0]->m_pThumb);
    EXPECT_EQ(f.Strip().m_thumbInfos[0]->m_pThumb->m_rotation, 270);
    ASSERT_TRUE(f.frame->OnCmdMsg(32302));
    EXPECT_EQ(view.m_pageRotation[0], 1);
    EXPECT_EQ(f.Strip().m_thumbInfos[0]->m_pThumb->m_rotation, 90);

    const QStringList files = CacheFiles();
    f.frame->OnCmdMsg(32874);
    EXPECT_FALSE(DefaultViewerHost().DisplayHighResThumb(0));
    EXPECT_EQ(CacheFiles(), files);
}

// The tool commands set the viewer's tool and the toolbar's check-group buttons.
TEST_F(ImageFrame, ToolCommandsCheckTheToolbar) {
    FrameHost f = Open(WritePage(QStringLiteral("page.tif"), 300, 200, {}));
    CImageFileView& view = f.View();
    ASSERT_TRUE(f.frame->m_core.OnCommand(32201));
    EXPECT_EQ(view.m_toolMode, 1);
    EXPECT_EQ(view.PageWindow().m_tool, 1);
    EXPECT_TRUE(ToolbarAction(32201)->isChecked());
    EXPECT_FALSE(ToolbarAction(32200)->isChecked());
    ASSERT_TRUE(f.frame->m_core.OnCommand(32200));
    EXPECT_EQ(view.m_toolMode, 0);
    EXPECT_EQ(view.PageWindow().m_tool, 0);
    EXPECT_TRUE(ToolbarAction(32200)->isChecked());
    EXPECT_FALSE(ToolbarAction(32201)->isChecked());
}

// The enabling and check rules, as the frame's actions show them.
TEST_F(ImageFrame, CommandStates) {
    FrameHost one = Open(WritePage(QStringLiteral("one.tif"), 300, 200, {}));
    FrameHost three = Open(WritePages(QStringLiteral("three.tif"), 3, 300, 200));
    three.frame->OnCmdMsg(32804);
    struct Case {
        const FrameHost* f;
        int id;
        bool enabled, checked;
    } cases[] = {
        {&one, 32206, false, false}, {&three, 32209, true, false}, {&one, 32810, false, false},
        {&one, 32805, true, true},   {&three, 32805, true, false}, {&three, 32804, true, true},
        {&one, 32310, true, true},   {&one, 32200, true, true},    {&one, 32201, true, false},
        {&one, 57643, false, false}, {&one, 32106, true, false},
    };
    for (const Case& c : cases) {
        c.f->frame->UpdateCommandUI();
        QAction* a = c.f->frame->Action(c.id);
        c.f->frame->UpdateCommandUI();
        EXPECT_EQ(a->isEnabled(), c.enabled) << c.id;
        EXPECT_EQ(a->isChecked(), c.checked) << c.id;
    }
}

// The frame cannot be made smaller than 300 x 200, and the wheel over it refreshes the current
// thumbnail.
TEST_F(ImageFrame, MinimumSizeAndWheel) {
    FrameHost f = Open(WritePage(QStringLiteral("page.tif"), 300, 200, {}));
    f.frame->resize(100, 100);
    EXPECT_EQ(f.frame->size(), QSize(300, 200));
    f.frame->resize(400, 150);
    EXPECT_EQ(f.frame->size(), QSize(400, 200));

    f.Strip().m_stopOnce = 0;
    QWheelEvent wheel(QPointF(10, 10), f.frame->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.frame, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(f.Strip().m_stopOnce, 1);
}

// Closing the host's frame leaves no file in the thumbnail cache.
TEST_F(ImageFrame, ClosingRemovesTheCache) {
    FrameHost f = Open(WritePages(QStringLiteral("three.tif"), 3, 300, 200));
    f.Strip().LoadVisibleThumbs();
    ASSERT_EQ(CacheFiles().size(), 3);
    f.host.reset();
    EXPECT_TRUE(CacheFiles().isEmpty());
}
