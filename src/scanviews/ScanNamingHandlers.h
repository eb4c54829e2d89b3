#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class CMyListCtrl;
class CScanParam;
class CScanPrefDoc;
class CView;
class QAbstractButton;
class QCheckBox;
class QLineEdit;

// The controls of a scan view's file-name group that the naming handlers work on. pjSheetPrint
// is null in a view without PJ-sheet printing.
struct ScanNamingControls {
    QLineEdit* startRow = nullptr;      // 1035
    QLineEdit* serialMax = nullptr;     // 1036
    CMyListCtrl* list = nullptr;        // 1037
    QLineEdit* saveName = nullptr;      // 1038
    QCheckBox* multipage = nullptr;     // 1039
    QAbstractButton* fromCsv = nullptr; // 1040
    QCheckBox* pjSheetPrint = nullptr;  // 1050
};

// The handlers of the file-name group shared by both scan views: start row, serial maximum,
// save file name, multipage switch and the name list loaded from a CSV file. The view passes its
// controls and how it switches the list between single-page and multipage display.
class CScanNamingHandlers : public QObject {
    Q_OBJECT
public:
    CScanNamingHandlers(CView* view, const ScanNamingControls& controls, std::function<void()> applyListMode);

    void OnKillfocusStartRow();
    void OnKillfocusSerialMax();
    void OnKillfocusSaveName();
    void OnMultipage();
    void OnNameListFromCsv();
    void LoadNameListFromCsv(const QString& path);
    // In multipage mode, selects the rows still to scan (or the start row) after a load.
    void SelectNamesAfterLoad();

    int m_saveNameGuard = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CScanPrefDoc* Document() const;
    // The document's own parameters, or null in CSV-job mode (the edits are then inert).
    CScanParam* OwnParams() const;
    CScanParam* ActiveParams() const;
    QString RowText(int row, int column) const;
    void SetRowText(int row, int column, const QString& text);
    void SelectOnly(int row);
    void SelectRemaining(const CScanParam& p);
    void MarkModified();
    void RefuseSaveName();

    CView* m_view;
    ScanNamingControls m_c;
    std::function<void()> m_applyListMode;
};
