#pragma once

// A scan-settings view with result-log rows over fixture files, for the LPR print and the
// conversion to multipage of log rows.
#include "ScanPrefFixture.h"
#include "scanparam/PageLogList.h"
#include "scanviews/ScanResultLog.h"
#include "support/FixtureImages.h"
#include "support/LogRowFixture.h"

#include <QTreeWidget>
#include <tiffio.h>

namespace logentrytest {

using fixtures::Kind;
using fixtures::Page;

class LogEntryFixture : public scanpreftest::ScanPrefFixture {
protected:
    void SetUp() override {
        ScanPrefFixture::SetUp();
        ASSERT_TRUE(NewDocument() && view);
        files = testenv::NewFolder(QStringLiteral("files"));
    }

    // A row with its result over a file; a page of a multipage file names it as its multipage file.
    void AddRow(int result, const QString& file, int page = 1, bool multipage = false) {
        view->ResultLog()->Append(
            MakeLogRow(result, file, page, multipage, files + QStringLiteral("/page-not-kept.tif")));
    }
    void SelectAll() {
        QTreeWidget* list = view->m_pageLog->List();
        list->clearSelection();
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            list->topLevelItem(r)->setSelected(true);
    }
    QString Tiff(const QString& name, const std::vector<Page>& pages) {
        const QString path = files + u'/' + name;
        EXPECT_TRUE(fixtures::WriteTiff(path, pages));
        return path;
    }
    // A one-page PDF with a black image and a red layer over it.
    QString RedLayerPdf(const QString& name) {
        return fixtures::WriteRedLayerPdf(files + u'/' + name, black, red);
    }

    // Pixels of a TIFF page that differ from the red layer over the black one.
    int RedBlackMismatches(const QString& tiff, int pageIndex) const {
        return fixtures::RedBlackMismatches(tiff, pageIndex, black, red);
    }

    // Three 1-bit pages of different widths, so each page is told by its width.
    const std::vector<Page> three = {fixtures::MakePage(Kind::Bilevel, 40, 20, COMPRESSION_NONE, 1),
                                     fixtures::MakePage(Kind::Bilevel, 48, 22, COMPRESSION_NONE, 2),
                                     fixtures::MakePage(Kind::Bilevel, 56, 24, COMPRESSION_NONE, 3)};
    const Page single = fixtures::MakePage(Kind::Bilevel, 64, 26, COMPRESSION_NONE, 4);
    const Page black = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 1, 200);
    const Page red = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 2, 200);
    QString files;
};

} // namespace logentrytest
