#pragma once

#include <QDialog>
#include <QString>

class QRadioButton;
class QSpinBox;

// "ページの挿入": which pages of a multi-page file go into the document. The caller sets the file
// name, the page count, all pages, from and to; after OK it reads all pages, from and to.
class CInserpageDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 322;

    explicit CInserpageDlg(QWidget* parent = nullptr);

    // The range rules of the two page fields. From: at most total, at least 1. To: at most total,
    // at least from.
    static int ClampFrom(int from, int total);
    static int ClampTo(int to, int from, int total);
    // What OK keeps: with all pages 1..total whatever the fields show.
    static void Resolve(bool allPages, int fromText, int toText, int total, int& from, int& to);

    void accept() override; // OnOK

    QString m_fileName;
    int m_total = 1;
    int m_allPages = 1;
    int m_from = 1;
    int m_to = 1;

    QSpinBox* FromEdit() const { return m_fromEdit; }
    QSpinBox* ToEdit() const { return m_toEdit; }
    QRadioButton* AllRadio() const { return m_all; }
    QRadioButton* RangeRadio() const { return m_range; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void EnableRange(bool on);
    void FromLeft();
    void ToLeft();
    QRadioButton* m_all;
    QRadioButton* m_range;
    QSpinBox* m_fromEdit;
    QSpinBox* m_toEdit;
    class QLabel* m_nameLabel;
    QLabel* m_totalLabel;
    QLabel* m_fromLabel;
    QLabel* m_toLabel;
};
