#pragma once

#include <QDialog>

class QRadioButton;
class QSpinBox;

// "ページの入れ替え": the page before or after which the current page is put. The caller sets the
// current page and the page count; after OK it reads N and before.
class CSwapPageDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 323;

    explicit CSwapPageDlg(QWidget* parent = nullptr);

    // The page proposed first: the next page, or the one before on the last page; at least 1.
    static int ProposedPage(int current, int pageCount);
    // A typed page number kept within 1..page count.
    static int ClampPage(int n, int pageCount);

    void accept() override; // OnOK

    int m_current = 1;
    int m_pageCount = 1;
    int m_n = 1;
    int m_before = 0;

    QSpinBox* PageEdit() const { return m_edit; }
    QRadioButton* BeforeRadio() const { return m_beforeRadio; }
    QRadioButton* AfterRadio() const { return m_afterRadio; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QSpinBox* m_edit;
    QRadioButton* m_beforeRadio;
    QRadioButton* m_afterRadio;
};
