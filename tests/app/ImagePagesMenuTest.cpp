// The page-structure commands of the image documents in the main window's Edit menu: their texts,
// their enabling by the active document, and a delete chosen there reaching the document.

#include "AppCoreTestSupport.h"
#include "ImageWindowAppFixture.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "platform/MessageBox.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace {

// Opens the main window with page editing switched on and checks three commands against it, first
// with no document, then with three image files in turn. Enabled() refreshes the command states
// before reading one, and MenuOf() finds the menu a command stands in. Each document is closed and
// destroyed before the next file opens, so a state cannot come from the previous case.
class ImagePagesMenu : public ImageWindowAppTest {
protected:
    void SetUp() override {
        // Set before the base SetUp(), which creates the frame and installs the commands, so the
        // flag is already on by then.
        app.m_canEditImage = 1;
        ImageWindowAppTest::SetUp();
    }
    // The top-level menu holding a command's action (null when none does).
    QMenu* MenuOf(int id) const {
        // Looks at direct entries only; an action in a submenu would give null.
        for (QAction* top : frame->menuBar()->actions())
            if (top->menu() && top->menu()->actions().contains(frame->Command(id)))
                return top->menu();
        return nullptr;
    }
    bool Enabled(int id) {
        frame->UpdateCommandUI();
        return frame->Command(id)->isEnabled();
    }
};

} // namespace

TEST_F(ImagePagesMenu, AddDeleteAndMoveFollowTheActiveDocumentFromTheEditMenu) {
    const struct {
        int id;
        const char* text;
    } commands[] = {{32807, "ページを追加..."}, {32808, "ページを削除..."}, {32809, "ページを入れ替え..."}};
    for (const auto& c : commands) {
        ASSERT_NE(frame->Command(c.id), nullptr) << c.id;
        EXPECT_EQ(frame->Command(c.id)->text(), QString::fromUtf8(c.text));
        EXPECT_NE(MenuOf(c.id), nullptr) << c.id;
        // Two nulls would also be equal, so the check before this one is needed.
        EXPECT_EQ(MenuOf(c.id), MenuOf(ID_EDIT_PASTE)) << c.id;
        EXPECT_FALSE(Enabled(c.id)) << "no document: " << c.id;
    }

    const QString folder = testenv::NewFolder();
    struct Case {
        const char* name;
        QString file;
        int pages;
        bool add, deleteOrMove;
    };
    const Case cases[] = {
        {"one-page TIFF", folder + "/one.tif", 1, true, false},
        {"three-page TIFF", folder + "/three.tif", 3, true, true},
        {"JPEG", folder + "/photo.jpg", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pages == 1) {
            appcoretest::WriteImageFile(c.file);
        } else {
            std::vector<fixtures::Page> pages;
            // Widths 64, 72 and 80 tell the three pages apart.
            for (int i = 0; i < c.pages; ++i)
                pages.push_back(fixtures::MakePage(fixtures::Kind::Grey, 64 + 8 * i, 48));
            ASSERT_TRUE(fixtures::WriteTiff(c.file, pages));
        }
        CRQ9TIFFDoc* doc = OpenActive(c.file);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(Enabled(32807), c.add);
        EXPECT_EQ(Enabled(32808), c.deleteOrMove);
        EXPECT_EQ(Enabled(32809), c.deleteOrMove);
        if (c.deleteOrMove) {
            // Delete chosen in the menu asks, then removes the current page.
            testenv::ExpectBoxes({IDYES});
            // The command asks while trigger() runs, so the answer has to be queued before it.
            frame->Command(32808)->trigger();
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2008});
            EXPECT_EQ(doc->m_pageCount, c.pages - 1);
            // The work file must shrink too, from 3 pages to 2, not just the count in memory.
            EXPECT_EQ(fixtures::TiffPageCount(doc->m_workFile), c.pages - 1);
            testenv::ClearBoxes();
            doc->SetModifiedFlag(false);
        }
        doc->OnCloseDocument();
        // No event loop returns here to carry out deleteLater(), so pending deletions are run by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
