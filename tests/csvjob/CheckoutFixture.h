#pragma once

// The check-out view after a check-in: a job whose sheets were scanned already, with helpers to
// click its boxes and pick its rows.
#include "CsvViewsFixture.h"
#include "support/FixtureImages.h"

namespace csvviewstest {

class CheckoutFixture : public CsvViewsFixture {
protected:
    // A job whose sheets were scanned already: each entry gets its page files (kind per sheet)
    // and state 2; the check-out view is then shown.
    struct Sheet {
        fixtures::Kind kind = fixtures::Kind::Rgb;
        int runPages = 0; // a multipage run of this many pages; 0: one single page
        int state = CCheckinjob::Scanned;
        int width = 40, height = 30;
    };
    // The sheets are named "s0", "s1" ... unless `given` names them.
    void Scanned(const std::vector<Sheet>& sheets, const QStringList& given = {}) {
        QStringList names = given;
        for (size_t i = size_t(names.size()); i < sheets.size(); ++i)
            names << QStringLiteral("s%1").arg(i);
        StartJob(names);
        const QString pages = testenv::NewFolder(QStringLiteral("pages"));
        for (int i = 0; i < int(sheets.size()); ++i) {
            tagCheckin* e = Jobs().GetJob(i);
            const Sheet& s = sheets[size_t(i)];
            const int count = std::max(1, s.runPages);
            for (int k = 0; k < count; ++k) {
                const QString page = pages + QStringLiteral("/p%1-%2.tif").arg(i).arg(k);
                ASSERT_TRUE(
                    fixtures::WriteTiff(page, {fixtures::MakePage(s.kind, s.width + k, s.height, 1, k)}));
                e->m_pages << page;
                if (s.runPages)
                    e->m_runPages << page;
            }
            e->m_multipageRun = s.runPages ? 1 : 0;
            e->m_colorScan = s.kind == fixtures::Kind::Bilevel ? 0 : 1;
            e->m_state = s.state;
        }
        doc->ShowCheckoutView();
        ASSERT_EQ(Shown(), Checkout());
    }
    CXListCtrl* Rows() const { return Checkout()->List(); }
    template <class T> T* Ctl(int id) const { return qobject_cast<T*>(Checkout()->Control(id)); }
    void Box(int row, int column) {
        QRect rect;
        ASSERT_TRUE(Rows()->GetCellRect(row, column, &rect));
        QTest::mouseClick(Rows()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void Pick(int row) {
        Rows()->clearSelection();
        Rows()->topLevelItem(row)->setSelected(true);
    }
    void UseOneDestination() {
        hotFolderServerList hot{};
        CopyToFixed(hot.serverPath, testenv::NewFolder(QStringLiteral("hot")));
        DefaultScanViewsHost().m_hotFolders.assign(1, hot);
    }
};

} // namespace csvviewstest
