#pragma once

#include <QDialog>

class CMyProgressCtrl;

// "処理中...": a modeless dialog with a progress bar that its owner steps while it opens, saves or
// finishes files. It has no behaviour of its own; the owner shows it, sets the bar's range,
// moves it and destroys the dialog when the work is done.
class CProgDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 404;
    static constexpr int kProgressBar = 1001;

    explicit CProgDlg(QWidget* parent = nullptr);

    CMyProgressCtrl* m_progress; // control 1001
};
