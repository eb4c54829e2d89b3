#pragma once

#include "scanengine/PreviewHost.h"
#include "viewer/EditingHost.h"

#include <QDialog>
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>

class CImageFileView;
class CImageFrameWnd;
class CMyProgressCtrl;
class CPageSetup1;
class CPageSetup2;
class CPageSetup3;
class CScanParam;
class CScanPrefDoc;
class CView;
class IScanPageHost;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;

// The modeless dialog in which the user confirms or corrects each scanned page while the scanner
// reads ahead: the hosted page viewer, the answer buttons (1193 save, 2 scan again, 4 do not save,
// 300 stop reading), the page name, zoom and tool buttons, and the three scan-setting pages for
// the following pages. One per settings document, made hidden; the scan engine reaches it as its
// PreviewHost through its bridge, so every method here runs on the UI thread.
class CPreviewDlg : public QDialog, public PreviewHost, public EditingHost {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 357;
    static constexpr int kMaxRotatableSide = 65500;
    static constexpr int kMaxCleanableWidth = 65500;

    // ownerView may be null (the pages then edit the document's parameters in force).
    CPreviewDlg(CScanPrefDoc* doc, CView* ownerView, QWidget* parent = nullptr);
    ~CPreviewDlg() override;

    // A control by its id (null for an unknown id).
    QWidget* Control(int id) const { return m_controls.value(id); }
    // The dialog's three setting pages.
    CPageSetup1* SettingPage1() const { return m_page1; }
    CPageSetup2* SettingPage2() const { return m_page2; }
    CPageSetup3* SettingPage3() const { return m_page3; }
    template <class T> T* Ctl(int id) const { return qobject_cast<T*>(Control(id)); }
    CImageFileView* ImageView() const;
    CImageFrameWnd* ImageFrame() const { return m_pImageFrame; }
    QTabWidget* SettingTabs() const { return m_tabs; }

    // ---- PreviewHost ----
    bool IsPreviewVisible() const override;
    void HidePreview() override;
    void EnableControls(bool enable) override;
    PreviewAnswer& Answer() override { return m_answer; }
    void ShowPreview() override;
    void SetPageName(const QString& name) override;
    void EnableSettingPages(bool fullColour) override;
    void EnableScanAgain(bool enable) override;
    void SetStampChoice(int colour, bool onScan) override;
    void SetStatusLine(const QString& text) override;
    PreviewPageState PageState() const override;

    int PreparePreview(const QString& pagePath) override;
    int DisposePreview() override;
    int RequestSave() override;
    int SaveToFile(const QString& path, int* width, int* height) override;
    int ExecDespeckleAutoDeskew(int sizeIndex) override;
    int ExecDespeckle(int sizeIndex) override;
    int ExecAutoDeskew() override;
    int ExecRotate(int angle) override;
    int ExecResize(int* width, int* height) override;
    int ExecCorrectSize(int width, int height, int left, int right, int top, int bottom,
                        int rotation) override;
    int ExecStrpat(int* drawn) override;

    // ---- EditingHost ----
    int BeginImageEdit() override;
    void UpdateEditButtons() override;
    void DeskewByTypedAngle() override;
    int HatchPattern() const override { return m_hatchPattern; }
    void SetHatchPattern(int pattern) override;
    int StampColor() const override { return m_stampColor; }
    void SetStampColor(int colour) override;
    int DespeckleIndex() const override;
    QProgressBar* ProgressControl() const override;
    QString PageFileName() const override;
    bool CollateInForce() const override;
    bool ReverseOrderInForce() const override;

    // ---- the dialog's own ----
    void ArrangeControls();
    void UpdateAnswerButtons();
    void UpdateZoomButtons();
    // percent 0 = whole page; a zoom that leaves the page without scroll bars falls back to it.
    void SetZoom(int percent);
    void ShowZoom();
    void ZoomWholePage();
    void ApplyInitialView();
    // The reading options of the scan view that starts a scan, taken over at its start: the
    // no-more-confirmation box shows the opposite of the view's preview box, the rotation list
    // and size button follow the view's (index and enabling), the three setting pages show what
    // the view's show. GiveViewSettings hands them back at the end of the scan.
    struct ViewSettings {
        QCheckBox* preview;
        QComboBox* rotation;
        QWidget* sizeButton;
        CPageSetup1* page1;
        CPageSetup2* page2;
        CPageSetup3* page3;
    };
    void TakeViewSettings(const ViewSettings& view);
    void GiveViewSettings(const ViewSettings& view) const;
    // Checks a typed page name; on success *normalised holds the name to use.
    bool ValidateFileName(const QString& typed, QString* normalised) const;
    void NormalizeFileName();

    // The answer buttons' actions (1193, 2, 4, 300).
    void OnSave() { OnAnswer(1); }
    void OnScanAgain() { OnAnswer(2); }
    void OnSkip() { OnAnswer(4); }
    void OnStop() { OnAnswer(300); }
    void OnZoomIn();
    void OnZoomOut();
    void OnToolButton(int tool);
    void OnDontConfirmClicked();
    void OnStampSettings();
    void OnToggleTabs();

    // The page edit commands (button ids 32300 to 32308, 57643): each takes the undo copy first
    // and marks the page edited; a failed undo copy cancels the command.
    // kind 3 left 90, 1 right 90, 2 180 degrees.
    void OnRotate(int kind);
    void OnAutoDeskew();
    // Popup menu 320 (32811 by a drawn line, 32812 by a typed angle) at the cursor.
    void OnDeskewMenu();
    void OnDeskewByLine();
    void OnDespeckle();
    void OnHatch();
    void OnStampText();
    void OnUndo();
    QMenu* DeskewMenu() const { return m_deskewMenu; }
    // List 1034 and button 1033: the rotation of the following pages, kept at the same index in
    // the rotation list of the document's active form view.
    void OnSelchangeRotation();
    void OnRotationBySize();

    // Test seams for failures that cannot be brought about on demand: the undo copy (answers what
    // SaveUndoImage would) and the quarter turn of the page (kind 1 to 3). Null: the viewer's own.
    std::function<int()> m_undoCopySeam;
    std::function<bool(int kind)> m_rotateSeam;

    // Members the scan engine reads and writes (see PreviewHost).
    int m_keepConfirming = 0;
    QString m_pageName;
    CScanPrefDoc* m_pDoc = nullptr;
    CImageFrameWnd* m_pImageFrame = nullptr;
    int m_pageEdited = 0;
    int m_deskewDone = 0;
    int m_despeckleDone = 0;
    int m_despeckleIndex = 0;
    int m_hatchPattern = 0;
    int m_stampColor = 0;
    QString m_saveButtonText;
    QString m_skipButtonText;
    int m_stampDrawn = 0;
    int m_stampFits = 0;
    int m_correctedWidth = 0;
    int m_correctedHeight = 0;
    QString m_saveTarget;
    int m_zoom = 0;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    int m_toolMode = 0;
    int m_nameEditFocus = 0;
    int m_zoomEditFocus = 0;
    QPointer<CView> m_pOwnerView;
    int m_pageLoaded = 0;
    int m_despeckleLevel = 0;
    std::array<int, 7> m_correctionRequest{};
    QString m_pageFile;
    int m_stopRunning = 0;

private:
    // Makes the dialog a child dialog of the main window that holds the owner view.
    void KeepAboveMainWindow();
    // Where the dialog's frame stood when it was last hidden; it opens there for the next page.
    QPoint m_shownFramePos;
    bool m_hasShownPos = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;
    void accept() override;

private:
    void BuildControls();
    void ConnectHandlers();
    void SetToolTips();
    template <class T> T* Make(int id, T* widget);
    CScanParam* ParamsInForce() const;
    bool CsvJobMode() const;
    bool ColourCopyDocument() const;
    // The answer buttons' common steps; code 1, 2, 4 or 300.
    void OnAnswer(int code);
    // Enter pressed outside the name edit and the zoom box.
    void OnEnterKey();
    // The typed zoom of box 1070 (on Enter or leaving it).
    void ApplyTypedZoom();
    void OnZoomBoxSelected(int index);
    void OnNameEditLeft();
    void OnHatchTimer();
    void LoadPage();
    // Despeckle and/or deskew of the automatic requests.
    void CleanPage(bool despeckle, bool deskew);
    void RotateShownPage(int angle);
    // Turns the page by kind (1 to 3); on failure message 2006 and the undo copy comes back.
    void TurnPage(int kind);
    // A red edit on a black-and-white page that the KVD writer of the old interface would lose.
    bool RedRefusedForKvd() const;
    bool SortInForce() const;
    QComboBox* ViewRotationList() const;
    bool FocusIn(const QWidget* control) const;
    void SetEnabledIds(std::initializer_list<int> ids, bool enable);

    PreviewAnswer m_answer;
    QHash<int, QWidget*> m_controls;
    QLineEdit* m_nameEdit = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QLabel* m_status = nullptr;
    CMyProgressCtrl* m_progress = nullptr;
    QTabWidget* m_tabs = nullptr;
    QScrollArea* m_tabScroll = nullptr; // holds m_tabs
    CPageSetup1* m_page1 = nullptr;
    CPageSetup2* m_page2 = nullptr;
    CPageSetup3* m_page3 = nullptr;
    IScanPageHost* m_pageHost = nullptr;
    QWidget* m_viewerArea = nullptr;
    QTimer* m_timer = nullptr;
    QMenu* m_deskewMenu = nullptr;
};
