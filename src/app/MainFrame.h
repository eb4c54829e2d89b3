#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <functional>

class CDocument;
class CVelmora4App;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QProgressBar;
class QTimer;
class QToolBar;
class QToolButton;

// Command ids of the main frame's menus and toolbars.
enum MainFrameCommand : int {
    ID_CUSTOMIZE_TOOLBARS = 126,
    ID_WINDOW_MANAGER = 131,
    ID_SCANNER_INFO = 32000,
    ID_ENV_SETTINGS = 32001,
    ID_STDSIZE_CORRECTION = 32002,
    ID_FILENAME_TOOL = 32003,
    ID_CSV_LINK = 32004,
    ID_CSV_WIZARD = 32005,
    ID_ZOOM_BOX = 32205,
    ID_PAGE_BOX = 32208,
    ID_DESPECKLE_SIZE = 32306,
    ID_HATCHING = 32307,
    ID_TEXT_STAMP = 32826,
    ID_COLOR_PROFILES = 32877,
    ID_SAVE_STANDARD_SETTINGS = 32862,
    ID_RESET_STANDARD_SETTINGS = 32863,
    ID_CALIBRATION = 32878,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT = 57607,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
};

// Positions of the image-editing toolbar's embedded controls (separators counted).
enum ImageToolBarPosition : int { kZoomBoxPos = 6, kPageBoxPos = 10, kDespecklePos = 22 };

// The program's MDI main window: menu bar, the standard and the image-editing toolbars, a
// six-pane status bar showing the output queue once a second, and the rules that keep it open
// while work runs.
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(CVelmora4App* app, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds bars and panes; false when any of them cannot be made.
    bool OnCreate();

    QMdiArea* MdiArea() const { return m_mdiArea; }
    QToolBar* StandardToolBar() const { return m_standardToolBar; }
    QToolBar* ImageToolBar() const { return m_imageToolBar; }

    // The action of a command id (null when the frame has none). A handler installed with
    // SetCommandHandler runs when it is triggered; commands without one stay disabled.
    QAction* Command(int id) const { return m_commands.value(id); }
    void SetCommandHandler(int id, std::function<void()> handler, std::function<bool()> enabled = nullptr);
    // Runs a command as if chosen from the menu; false when it has no handler or is disabled.
    bool SendCommand(int id);
    // Refreshes the enabled and checked state of every command, and the image toolbar's boxes.
    void UpdateCommandUI();
    // The same refresh, once, after the events being handled now (several requests make one).
    void RequestCommandUIUpdate();

    // Rebuilds the recent-file entries of the File menu.
    void RefreshRecentFiles();
    QList<QAction*> RecentFileActions() const { return m_recentActions; }

    // Status bar panes 0-5 (pane 2 holds the progress bar).
    QString PaneText(int pane) const;
    void SetPaneText(int pane, const QString& text);
    QProgressBar* PaneProgressBar() const { return m_progress; }
    QWidget* Pane(int pane) const;

    // The image-editing toolbar's controls.
    QComboBox* ZoomBox() const { return m_zoomBox; }
    QLineEdit* PageBox() const { return m_pageBox; }
    QComboBox* DespeckleSizeBox() const { return m_despeckleBox; }
    QToolButton* HatchingButton() const { return m_hatchButton; }
    QToolButton* TextStampButton() const { return m_stampButton; }

    // A toolbar was created or reset: the image-editing toolbar gets its embedded controls, and
    // the status timers are (re)started for every toolbar.
    void OnToolbarReset(int toolbarId);

    // The toolbars: the standard and the image-editing toolbar, then those the user made, in the
    // order they were made. Each names its resource id in the property "resourceId".
    QList<QToolBar*> ToolBars() const;
    static int ToolBarId(const QToolBar* bar);
    // A new toolbar of the user's named `name`, without buttons, shown at the top below the others
    // and listed in the View menu; the toolbars' reset handling runs for it.
    QToolBar* CreateUserToolBar(const QString& name);
    // Renames a toolbar of the user's (its View menu entry follows).
    void RenameUserToolBar(QToolBar* bar, const QString& name);
    // Removes a toolbar of the user's; the program's own two stay.
    void DeleteUserToolBar(QToolBar* bar);
    // Gives one of the program's toolbars its default buttons again, then runs the reset handling:
    // the image-editing toolbar gets its controls back, and the timers start again.
    void ResetToolBar(QToolBar* bar);
    // The command id an entry of a toolbar stands for (0 a separator).
    static int EntryId(const QAction* entry);
    // The entry to put on `bar` for command `id`: the image-editing toolbar's own control for the
    // commands it shows as controls, the command's action for any other; null when there is none.
    QAction* ToolBarEntry(const QToolBar* bar, int id) const;
    // The commands of the menus, menu by menu: each menu's title and the ids of its commands (its
    // sub-menus' included), in menu order.
    QList<QPair<QString, QList<int>>> MenuCommands() const;
    // Command 126: the toolbar customisation dialog.
    void OnCustomiseToolbars();
    // LPR state, remaining copies and the last output result, then the commands: after every
    // change the application hears of, and once a second only while a scan or an output job goes
    // on (the timer stops at the first tick that finds nothing going on).
    void OnStatusTimer();
    // A scan runs or stops, or the output worker has jobs or has not yet gone to rest.
    bool SomethingGoesOn() const;
    // A click on the output result pane: the oldest failed output job is shown, and the user
    // sends it again, drops it, or leaves it for later.
    void OnOutputFailurePane();
    // Runs the print command of the active image document (command-line printing).
    void OnDirectPrint();
    // Shows (or hides) and enables the menu bar and both toolbars around a print preview.
    void EnableBars(bool enable);
    // Shows the active child maximised again after its form view changed.
    void KeepChildMaximized();
    // Tells every settings document that a scan started.
    void DisableIdleStartButtonsAllDocs();
    // Window menu: the documents as overlapping windows of a usable size, or back as tabs.
    void CascadeChildren();
    void ShowChildrenAsTabs();

    // The documents of the open children, active one first, then in MDI order.
    QList<CDocument*> ChildDocuments() const;
    // The active child and its document. The MDI area names no current child while the main
    // window is active but no child was activated yet (the first document of a start), so the
    // child activated last, else the topmost one, stands in: with children open there is always
    // an active one.
    QMdiSubWindow* ActiveChild() const;
    CDocument* ActiveDocument() const;

    // A frame rectangle moved and shrunk to lie inside a screen's available area; no rectangle
    // gives the whole area.
    static QRect FitToScreen(const QRect& wanted, const QRect& available);
    // Places the frame, title bar and borders included, at a saved rectangle (or over the whole
    // available area when there is none), fitted to the available area of the screen it lies on
    // (the minimum size shrinks with a small screen).
    void PlaceOnScreen(const QRect& wanted);

    bool IsStatusTimerActive() const;
    bool IsControlsTimerActive() const;

    // A scan stop has finished waiting for its thread: a close asked for during the wait, which
    // was held back then, runs now.
    void OnScanStopDone();
    bool ExitPendingAfterStop() const { return m_exitAfterStop; }

    // Test seam: the number of times the status panes were brought up to date (by the status
    // timer or a refresh).
    int StatusTicks() const { return m_statusTicks; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QMenu* createPopupMenu() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool CreateMenuBar();
    bool CreateToolBars();
    bool CreateStatusBar();
    QAction* AddCommand(int id, const QString& text, QMenu* menu);
    void ReplaceImageToolBarControls();
    // The image-editing toolbar's controls, made once, each in an entry of its own that can be
    // taken off the toolbar and put back.
    void CreateImageToolBarControls();
    // Puts `ids` (0 a separator) on the toolbar as its only entries.
    void SetToolBarEntries(QToolBar* bar, const QList<int>& ids);
    void UpdateImageToolBarBoxes();
    void OnControlsTimer();
    void OnCsvLink();
    bool CsvLinkChecked() const;
    void StorePlacement();
    void ClearPromptOnClose(QMenu* menu);
    QSize ChildWindowSize() const;
    void PlaceAsWindow(QMdiSubWindow* window, int index);
    // The available area of the screen the frame lies on.
    QRect AvailableArea(const QRect& around) const;
    // Once the window manager framed the window: the frame with its title bar kept on the screen.
    void KeepFrameOnScreen();
    // What the window manager's frame adds around the window: measured once the frame is shown in
    // normal state, else the usual title bar and borders.
    QMargins FrameMargins() const;
    // Gives the frame, title bar and borders included, the rectangle `frame`.
    void PlaceFrame(const QRect& frame, const QMargins& margins);
    // The close rules: false keeps the frame open.
    bool MayClose();

    CVelmora4App* m_app;
    bool m_exitAfterStop = false;
    QMdiArea* m_mdiArea = nullptr;
    QToolBar* m_standardToolBar = nullptr;
    QToolBar* m_imageToolBar = nullptr;
    QHash<int, QAction*> m_commands;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentSeparator = nullptr;
    QList<QAction*> m_recentActions;
    QHash<int, std::function<void()>> m_handlers;
    QHash<int, std::function<bool()>> m_enablers;
    QLabel* m_panes[6] = {};
    QProgressBar* m_progress = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QLineEdit* m_pageBox = nullptr;
    QComboBox* m_despeckleBox = nullptr;
    QToolButton* m_hatchButton = nullptr;
    QToolButton* m_stampButton = nullptr;
    QHash<int, QAction*> m_controlEntries; // the controls' entries by command id
    QList<QToolBar*> m_userToolBars;
    QAction* m_toolBarToggles = nullptr;   // the View menu's separator after the toolbars' entries
    QList<QPointer<QWidget>> m_hiddenBars; // bars hidden by the user when a print preview began
    int m_userToolBarsMade = 0;
    QTimer* m_statusTimer = nullptr;
    QTimer* m_controlsTimer = nullptr;
    int m_statusTicks = 0;
    QPointer<QMdiSubWindow> m_lastActiveChild;
    mutable QMargins m_frameMargins;
    bool m_commandUIPending = false;
    // Placed without a saved placement: the frame fills the available area.
    bool m_fillsArea = false;
    // The frame rectangle placed before the window manager reported its frame: placed once more
    // with the real borders when they are known, so that the frame is exactly the one stored.
    QRect m_placedFrame;
    // Looks for the window manager's frame since the frame was shown.
    int m_frameChecks = 0;
    bool m_closing = false;
};
