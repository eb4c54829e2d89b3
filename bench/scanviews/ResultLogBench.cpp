// The result log's cost a row as it grows: each row is appended as a scan appends it (selected,
// current and scrolled into view) and the list is painted before the next one; the processor time
// of this (the UI) thread is summed over stretches of rows at several log lengths.
#include "controls/CMyListCtrl.h"
#include "platform/Document.h"
#include "scanparam/PageLogList.h"
#include "scanviews/ScanResultLog.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

LogRow Row(int n) {
    LogRow row;
    row.columns = {QString::asprintf("%4.4d", n),
                   QStringLiteral("scan%1.tif").arg(n, 6, 10, QLatin1Char('0')),
                   QStringLiteral("A4"),
                   QStringLiteral("OK"),
                   QStringLiteral("0210 x 0297 B/W"),
                   QStringLiteral("0.0"),
                   QStringLiteral("-")};
    return row;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The job log goes into a folder of the bench's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int stretch = 10;

    QWidget window;
    window.resize(800, 400);
    auto* page = new CPageLogList(&window);
    page->setGeometry(0, 0, 800, 400);
    window.show();
    QApplication::processEvents();

    QList<scanLogList> records;
    ScanResultLog log(page->List(), records);
    std::printf("%10s %18s\n", "rows", "ms a row");
    // Stretches of ten rows from row 1, row 11 and every hundredth row on.
    double start = 0;
    int stretchStart = 0;
    for (int n = 1; n <= rows; ++n) {
        if ((n == 1 || n == 11 || n % 100 == 1) && n + stretch - 1 <= rows) {
            stretchStart = n;
            start = ThreadCpuMs();
        }
        log.Append(Row(n));
        QApplication::processEvents(); // the list paints as it does between two pages
        if (stretchStart != 0 && n == stretchStart + stretch - 1) {
            std::printf("%4d..%-5d %18.3f\n", stretchStart, n, (ThreadCpuMs() - start) / stretch);
            stretchStart = 0;
        }
    }
    return 0;
}
