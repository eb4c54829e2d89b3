// The kept printer choice, on an injected printer list (a build machine may have no printer).
#include "output/EnumPrinters.h"
#include "output/PrinterConfig.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <gtest/gtest.h>

namespace {

// Checks how a stored printer choice is read back into a QPrinter and a CPrinterSelection, and how
// a selection is written out again. Each test plants raw settings with Store(), then calls
// LoadPrinterConfig or SavePrinterConfig and looks at the printer, the selection, the store and
// the message boxes shown. The settings store is the state both directions share, so SetUp()
// clears its keys before each test.
const QString kSection = QStringLiteral("PrinterConfig");

class OutputDialogsPrinters : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::ClearBoxes();
        for (const char* key : {"PrinterName", "Spooler", "Port", "Landscape", "Papersize"})
            store.Remove(kSection, QLatin1String(key));
        // With PDF output to a file, page layout can be set and read without a real printer.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(testenv::NewFolder() + QStringLiteral("/out.pdf"));
    }
    // Writes the keys directly instead of through SavePrinterConfig, so a test can plant names
    // that are not in the list, or an empty one.
    void Store(const QString& name, int orientation, int paper) {
        store.PutString(kSection, QStringLiteral("PrinterName"), name);
        store.PutString(kSection, QStringLiteral("Spooler"), QStringLiteral("winspool"));
        store.PutString(kSection, QStringLiteral("Port"), QStringLiteral("IP_10.0.0.5"));
        store.PutInt(kSection, QStringLiteral("Landscape"), orientation);
        store.PutInt(kSection, QStringLiteral("Papersize"), paper);
    }
    CSettingsStore store;
    CEnumPrinters printers{QStringList{QStringLiteral("Office Laser"), QStringLiteral("Plotter")}};
    QPrinter printer;
};

} // namespace

TEST_F(OutputDialogsPrinters, ListGivesErrorOutsideIt) {
    EXPECT_EQ(printers.GetCount(), 2);
    // The index starts at 0, so with two names 1 is the last valid one and 2 the first that gives
    // "Error".
    EXPECT_EQ(printers.GetPrinterName(1), "Plotter");
    EXPECT_EQ(printers.GetPrinterName(2), "Error");
    EXPECT_EQ(printers.GetPrinterName(-1), "Error");
}

TEST_F(OutputDialogsPrinters, StoredOrientationAndPaperConfigureThePrinter) {
    Store(QStringLiteral("Plotter"), 2, 8);
    CPrinterSelection sel;
    ASSERT_TRUE(LoadPrinterConfig(printers, &printer, sel));
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A3);
    EXPECT_TRUE(sel.valid);
    EXPECT_EQ(sel.printerName, "Plotter");
    EXPECT_EQ(sel.port, "IP_10.0.0.5"); // kept as text
    EXPECT_EQ(sel.orientation, 2);
    EXPECT_EQ(sel.paperSize, 8);

    // Orientation 0 keeps the printer's own; the paper size is still applied.
    Store(QStringLiteral("Plotter"), 0, 9);
    QPrinter other;
    other.setOutputFormat(QPrinter::PdfFormat);
    // Set to landscape beforehand, so a load that wrongly forced portrait would show.
    other.setPageOrientation(QPageLayout::Landscape);
    ASSERT_TRUE(LoadPrinterConfig(printers, &other, sel));
    EXPECT_EQ(other.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(other.pageLayout().pageSize().id(), QPageSize::A4);

    // What is saved reads back the same.
    Store(QString(), 1, 9);
    // The store now holds an empty name and orientation 1, so the "Plotter" and 2 read back below
    // can come only from sel. It holds 2 although the last load read a stored 0.
    ASSERT_TRUE(SavePrinterConfig(sel));
    EXPECT_EQ(store.GetString(kSection, QStringLiteral("PrinterName")), "Plotter");
    EXPECT_EQ(store.GetInt(kSection, QStringLiteral("Landscape"), 0), 2);
    EXPECT_EQ(store.GetInt(kSection, QStringLiteral("Papersize"), 0), 9);
}

TEST_F(OutputDialogsPrinters, MissingPrinterGives1013AndNothingChanges) {
    struct Case {
        const char* name;
        std::vector<int> boxes;
    } cases[] = {{"plotter", {1013}}, {"Gone", {1013}}, {"", {}}};
    for (const Case& c : cases) {
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        Store(QString::fromUtf8(c.name), 2, 8);
        CPrinterSelection sel;
        EXPECT_FALSE(LoadPrinterConfig(printers, &printer, sel)) << c.name;
        EXPECT_EQ(testenv::BoxIds(), c.boxes) << c.name;
        EXPECT_FALSE(sel.valid);
        // Landscape (2) was stored, so portrait shows that the failed load did not touch the
        // printer.
        EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
        testenv::AnswerAllBoxes(0);
    }
    // No printer at all: any stored one is missing.
    Store(QStringLiteral("Plotter"), 1, 9);
    // The last loop case showed no box, so the ids compared below hold just the one from this
    // load.
    testenv::ExpectBoxes({IDOK});
    CPrinterSelection sel;
    EXPECT_FALSE(LoadPrinterConfig(CEnumPrinters(QStringList{}), &printer, sel));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1013});
}

TEST_F(OutputDialogsPrinters, NoChosenPrinterWritesNothing) {
    Store(QStringLiteral("Office Laser"), 2, 8);
    // A default selection is refused, and the values stored before must survive.
    EXPECT_FALSE(SavePrinterConfig(CPrinterSelection{}));
    EXPECT_EQ(store.GetString(kSection, QStringLiteral("PrinterName")), "Office Laser");
    EXPECT_EQ(store.GetInt(kSection, QStringLiteral("Papersize"), 0), 8);
}
