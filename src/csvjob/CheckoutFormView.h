#pragma once

#include "csvjob/CsvViewParts.h"

#include "platform/Document.h"
#include "platform/View.h"
#include "scanparam/ScanFormView.h"

#include <QHash>
#include <QPointer>
#include <QString>

class CCheckinjob;
class CDropEdit;
class CImageFileView;
class CImageFrameWnd;
class CScanjob;
class CScanParam;
class CScanPrefDoc;
class CXListCtrl;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The check-out view of a settings document in CSV job mode: the scanned sheets with their
// re-check-in and LPR boxes, the selected sheet's result in an embedded page viewer, the output
// type, save folder, copies and destination, and the ends of check-in: check-out (the delivery of
// every result), re-check-in of the marked sheets, abort. Each row's data is its entry's index.
class CCheckoutFormView : public CView, public IScanFormView {
    Q_OBJECT
public:
    explicit CCheckoutFormView(CDocument* document, QWidget* parent = nullptr);
    ~CCheckoutFormView() override;

    void OnInitialUpdate() override;

    // ---- handlers ----
    void OnChangeFormView();
    void OnCheckboxClicked(int row, int column);
    // Commands of menu 374 (32856 to 32860).
    void OnMenuCommand(int command);
    void OnOutputTypeChange();
    void OnBrowseFolder();
    void OnOpenFolder();
    // A folder dropped on the save-folder edit becomes the save folder of the parameters in force.
    void SetJobSaveFolder(const QString& path);
    void OnCheckout();
    void OnRecheckin();
    void OnAbort();
    void OnLeaveCsvMode();
    bool OnCsvLinkCommand() override {
        OnLeaveCsvMode();
        return true;
    }
    void OnPreviousRow();
    void OnNextRow();
    void OnPageButton(int id);
    void OnPageBoxEntered();
    void OnZoomSelected(int index);
    void OnZoomTextEntered();
    // Zoom steps 32100 to 32105, zoom in (32203, 33001) and zoom out (32204, 33002), from the
    // view's own controls and from the main window's menu.
    void OnZoomCommand(int command);
    void OnRotate(int quarters);
    void OnCorner(int corner);
    void OnToggleThumbnails();
    // False (and nothing else) when the save folder does not fit the job's field whole, or the
    // folder plus a scanned sheet's save name is longer than 252 bytes.
    bool CheckSavePathLengths() const;
    // The scanned sheets, whose results check-out writes into the save folder.
    QList<SavedSheet> ScannedSheets() const;
    // The copies as check-out uses them: the number typed, kept within 1 to 99.
    int Copies() const;
    // The chosen output destination, -1 when the list offers none.
    int Destination() const;

    QWidget* Control(int id) const { return m_controls.value(id); }
    CXListCtrl* List() const { return m_list; }
    CImageFrameWnd* ImageFrame() const { return m_pImageFrame; }
    CImageFileView* ImageView() const;

    QString m_shownFile;
    int m_selectedRow = 0;
    int m_scrollCorner = 0;
    int m_changeFormViewCount = 0;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CScanPrefDoc* Doc() const;
    CScanjob* Job() const;
    CCheckinjob* Jobs() const;
    CScanParam* Params() const;
    template <class T> T* Add(int id, T* widget);
    QPushButton* AddButton(int id, const QString& text, const QString& tip = QString());
    void BuildControls();
    void CreateViewer();
    void FillDestinations();
    void SelectRow(int row);
    void ShowRow(int row);
    void ShowPlaceholder(int bitmap);
    // Deletes every sheet's preview file and releases the viewer's page.
    void DropPreviews();
    // The CSV job list view is shown again and the file the viewer showed is deleted.
    void LeaveToJobList();
    void UpdatePageButtons();
    void UpdateZoomBox();
    void UpdateZoomButtons();
    void OnSelectionChanged();

    QHash<int, QWidget*> m_controls;
    CXListCtrl* m_list = nullptr;
    QLabel* m_viewerPlace = nullptr;
    CImageFrameWnd* m_pImageFrame = nullptr;
    QLineEdit* m_pageBox = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QComboBox* m_outputType = nullptr;
    CDropEdit* m_saveFolder = nullptr;
    QComboBox* m_destination = nullptr;
    QLineEdit* m_copies = nullptr;
    QProgressBar* m_progress = nullptr;
    bool m_viewerMade = false;
};
