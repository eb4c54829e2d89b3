#pragma once

#include <QPrintDialog>
#include <functional>

class QCheckBox;

// The print dialog of the image views: the system print dialog with an options tab whose group
// "余白" holds check box 1017 "印刷可能な領域に縮小する". The box shows the shrink setting on
// opening and stores every click into it at once, also when the dialog is then cancelled.
class CCustomPrintDlg : public QPrintDialog {
    Q_OBJECT
public:
    explicit CCustomPrintDlg(QPrinter* printer, QWidget* parent = nullptr);

    QCheckBox* ShrinkBox() const { return m_shrink; }

    // Shows the dialog (or lets the test runner answer it); QDialog::Accepted or Rejected.
    int Run();
    // Test seam: answers the dialog in place of the user; empty restores the real dialog.
    using Runner = std::function<int(CCustomPrintDlg& dialog)>;
    static void SetRunnerForTest(Runner runner);

private:
    QCheckBox* m_shrink = nullptr;
};
