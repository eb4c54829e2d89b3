#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

// "処理中": a modeless progress dialog with a percentage text, a cancel button and a message pump
// of its own. Its owner is disabled while the dialog exists. Cancel (the button or Escape) only
// records the request in m_cancelPressed; the dialog stays open until its owner closes it.
class CProgressDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 383;

    explicit CProgressDlg(QWidget* parent = nullptr);
    ~CProgressDlg() override;

    // Disables the owner's window (when enabled) and creates the dialog modeless on it. The bar
    // takes the range m_rangeLower..m_rangeUpper, the step m_stepSize and the title string
    // m_captionStringId. False (owner enabled again) when it cannot be made.
    bool CreateForOwner(QWidget* owner);
    // Sets the bar to position and the percentage text 1004 to "<percent>%".
    void ShowPercent(int position);
    // Handles every waiting event except keyboard input meant for other windows.
    void DrainMessages();
    // Text 1005 (the file being worked on).
    void SetStatusText(const QString& text);
    // Closes the window and enables the owner again.
    void DestroyWindow();

    QProgressBar* m_progressBar; // 1003
    QLabel* m_percentText;       // 1004
    QLabel* m_statusText;        // 1005
    QPushButton* m_cancelButton; // "キャンセル"
    int m_captionStringId = 107;
    int m_rangeLower = 0;
    int m_rangeUpper = 100;
    int m_stepSize = 10;
    int m_cancelPressed = 0;
    int m_ownerDisabled = 0;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void EnableOwner();
    QPointer<QWidget> m_owner;
};
