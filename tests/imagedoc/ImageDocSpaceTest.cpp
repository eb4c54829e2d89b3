// The space refusals of Save and Save As: a source that disappeared (1008), a temporary folder too
// small for the working copy (1009) and a target volume without room for two working copies
// (1010). Each refusal leaves the source, and any file at the target, byte for byte.

#include "ImageDocTestSupport.h"

#include "base/DiskUtils.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using doctest::ImageDocTestBase;
using fixtures::Kind;
using fixtures::MakePage;

namespace {

class ImageDocSpace : public ImageDocTestBase {
protected:
    void TearDown() override {
        CRQ9TIFFDoc::SetFreeSpaceForTest({});
        ImageDocTestBase::TearDown();
    }
    // Free bytes of the temporary folder's volume and of any other.
    static void SetFreeSpace(quint64 temp, quint64 other) {
        const QString tempRoot = QDir::cleanPath(GetUserTempFolder());
        CRQ9TIFFDoc::SetFreeSpaceForTest(
            [=](const QString& path) { return QDir::cleanPath(path).startsWith(tempRoot) ? temp : other; });
    }
    CRQ9TIFFDoc* OpenEdited(const QString& source) {
        CRQ9TIFFDoc* doc = Open(source);
        if (doc) {
            doctest::DrawMarks(doc->m_bitmap);
            doc->SaveCurrentPage();
            doc->SetModifiedFlag(true);
        }
        return doc;
    }
};

TEST_F(ImageDocSpace, RefusalsLeaveSourceAndTargetAlone) {
    constexpr quint64 kPlenty = quint64(1) << 40;
    struct Case {
        const char* name;
        const char* target; // null: Save
        quint64 tempFree, otherFree;
        bool removeSource;
        int message;
    };
    // The working copy of the fixture is far more than 100 bytes; half of the target's need fits.
    const Case cases[] = {
        {"Save, temporary folder full", nullptr, 100, kPlenty, false, 1009},
        {"Save As, source gone", "out.pdf", kPlenty, kPlenty, true, 1008},
        {"Save As, temporary folder full", "out.tif", 100, kPlenty, false, 1009},
        {"Save As PDF, target volume full", "out.pdf", kPlenty, 100, false, 1010},
        {"Save As KVD, target volume full", "out.kvd", kPlenty, 100, false, 1010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testenv::NewFolder(QStringLiteral("space"));
        const QString source =
            doctest::WriteTiffFile(folder + QStringLiteral("/src.tif"),
                                   {MakePage(Kind::Grey, 640, 480), MakePage(Kind::Bilevel, 640, 480)});
        const QByteArray before = doctest::ReadAll(source);
        const QString target = c.target ? folder + QLatin1Char('/') + QLatin1String(c.target) : QString();
        const QByteArray old("an older file the user keeps");
        if (!target.isEmpty()) {
            ASSERT_TRUE(testenv::WriteFileBytes(target, old));
        }
        CRQ9TIFFDoc* doc = OpenEdited(source);
        ASSERT_NE(doc, nullptr);
        ASSERT_GT(QFileInfo(doc->m_workFile).size(), 100);
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        SetFreeSpace(c.tempFree, c.otherFree);
        if (c.removeSource) {
            ASSERT_TRUE(QFile::rename(source, source + QStringLiteral(".moved")));
        }
        if (target.isEmpty()) {
            doc->OnFileSave();
        } else {
            host.saveAs = [target](const ImageSaveAsRequest&) { return target; };
            doc->OnFileSaveAs();
        }
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
        EXPECT_TRUE(doc->IsModified());
        if (c.removeSource) {
            ASSERT_TRUE(QFile::rename(source + QStringLiteral(".moved"), source));
        }
        EXPECT_EQ(doctest::ReadAll(source), before);
        if (!target.isEmpty()) {
            EXPECT_EQ(doctest::ReadAll(target), old);
        }
        CRQ9TIFFDoc::SetFreeSpaceForTest({});
        testenv::AnswerAllBoxes(IDNO);
        Close(doc);
        testenv::AnswerAllBoxes(0);
        testenv::ClearBoxes();
    }
}

} // namespace
