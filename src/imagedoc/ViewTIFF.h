#pragma once

#include "platform/Document.h"
#include "platform/View.h"

#include <QString>

class QLabel;

// The image view as the application shell sees it: it shows the document's file name, loads the
// document's current page at its initial update and carries the print command that command-line
// printing runs. Page display and printing belong to the image view, which replaces this class.
class CViewTIFF : public CView {
    Q_OBJECT
public:
    explicit CViewTIFF(CDocument* document, QWidget* parent = nullptr);

    void OnInitialUpdate() override;
    // The print command. Records the request (printer from the application's command-line
    // information while direct printing); no page is printed yet.
    void OnFilePrint();

    int m_printRequests = 0;
    QString m_lastPrinterName;

private:
    QLabel* m_label;
};
