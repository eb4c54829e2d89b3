#include "app/MainFrame.h"

#include "app/CToolbarCustomiseDlg.h"
#include "app/CToolbarCustomiseRules.h"
#include "app/CommandFaces.h"
#include "app/OutputExitWait.h"
#include "app/ProgramIdentity.h"
#include "app/StatusTexts.h"
#include "app/Velmora4App.h"
#include "app/WindowManagerDlg.h"
#include "base/RegisteredMessages.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "outputcore/OutputQueue.h"
#include "platform/ChildFrameBase.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/MessageBox.h"
#include "platform/ScreenFit.h"
#include "platform/StringTable.h"
#include "platform/TerminationSignals.h"
#include "platform/UiRefresh.h"
#include "scanparam/ScanPrefDoc.h"
#include "viewer/CImageFrameWnd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QShowEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>
#include <optional>
#include <vector>

namespace {
// The status bar's pane widths (pane 5 stretches).
constexpr int kPaneWidths[6] = {250, 100, 100, 80, 80, 250};

// The prompt (first half) and tooltip (second half) of a command's string.
QString Prompt(int id) {
    return LoadResString(id).section(u'\n', 0, 0);
}
QString Tooltip(int id) {
    const QString s = LoadResString(id);
    return s.contains(u'\n') ? s.section(u'\n', 1) : s;
}

// How long a shown frame waits for the window manager to report its frame: 20 looks, 50 ms apart.
constexpr int kFrameChecks = 20;
constexpr int kFrameCheckMs = 50;

// Earlier and current versions kept toolbar layouts under "Workspace"; they never survive a start.
void DeleteSavedBarLayouts() {
    for (const char* app : {"Velmora v2.0", "Velmora v2.1", "Velmora v2.2"}) {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                    QString::fromLatin1(app));
        if (!QFile::exists(s.fileName()) || !s.childGroups().contains(QStringLiteral("Workspace")))
            continue;
        s.remove(QStringLiteral("Workspace"));
        s.sync();
    }
}

} // namespace

CMainFrame::CMainFrame(CVelmora4App* app, QWidget* parent) : QMainWindow(parent), m_app(app) {
    setObjectName(QStringLiteral("CMainFrame"));
    // The title bar carries the program's version; the application name "Velmora v2.2" stays
    // what the settings and message boxes are known by.
    setWindowTitle(ProgramNameAndVersion());
    setMinimumSize(900, 720);
}

CMainFrame::~CMainFrame() {
    // The children go after this frame's members: nothing they signal may reach the frame now.
    disconnect(qApp, nullptr, this, nullptr);
    if (m_mdiArea)
        disconnect(m_mdiArea, nullptr, this, nullptr);
}

bool CMainFrame::OnCreate() {
    DeleteSavedBarLayouts();
    InstallIconTheme();
    setWindowIcon(QApplication::windowIcon());

    m_mdiArea = CreateTabbedMdiArea(this);
    m_mdiArea->setObjectName(QStringLiteral("mdiArea"));
    setCentralWidget(m_mdiArea);
    // Tabbed children always fill the area, also those added while the frame is hidden.
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        if (w)
            m_lastActiveChild = w;
        if (w && !w->isMaximized() && m_mdiArea->viewMode() == QMdiArea::TabbedView)
            w->showMaximized();
        // The commands follow the document now active, once more when its activation is through.
        UpdateCommandUI();
        RequestCommandUIUpdate();
    });
    m_mdiArea->viewport()->installEventFilter(this);
    // The commands follow the focus, which decides the window the viewer commands serve; the
    // refresh waits until every handler of the focus change has run.
    connect(qApp, &QApplication::focusChanged, this, &CMainFrame::RequestCommandUIUpdate);
    // The status panes and the commands follow what changes (input, windows, announced changes)
    // instead of a timer while nothing goes on.
    connect(CUiRefresh::Instance(), &CUiRefresh::Refresh, this, &CMainFrame::OnStatusTimer);

    if (!CreateMenuBar() || !CreateToolBars() || !CreateStatusBar())
        return false;
    if (m_app)
        m_app->m_pImageToolBar = m_imageToolBar;

    // The bars dock at the top only, in this order.
    setDockOptions(QMainWindow::AnimatedDocks);
    // Command-line printing arrives as a command whose id is the registered message's number.
    SetCommandHandler(WM_DO_DIRECT_PRINT, [this] { OnDirectPrint(); });
    OnToolbarReset(311);
    OnToolbarReset(312);
    UpdateCommandUI();
    return true;
}

QAction* CMainFrame::AddCommand(int id, const QString& text, QMenu* menu) {
    QAction* a = m_commands.value(id);
    if (!a) {
        a = new QAction(text, this);
        a->setObjectName(QStringLiteral("command%1").arg(id));
        a->setData(id);
        a->setStatusTip(Prompt(id));
        a->setToolTip(Tooltip(id));
        a->setIcon(CommandIcon(id, Tooltip(id)));
        if (const CommandFace* face = FindCommandFace(id)) {
            a->setText(WithAccessKey(text, face->accessKey));
            if (face->shortcut != QKeySequence::UnknownKey)
                a->setShortcuts(CommandShortcuts(face->shortcut));
        }
        a->setEnabled(false);
        connect(a, &QAction::triggered, this, [this, id] { SendCommand(id); });
        m_commands.insert(id, a);
    }
    if (menu)
        menu->addAction(a);
    return a;
}

void CMainFrame::SetCommandHandler(int id, std::function<void()> handler, std::function<bool()> enabled) {
    if (!m_commands.contains(id))
        AddCommand(id, Tooltip(id), nullptr);
    m_handlers.insert(id, std::move(handler));
    if (enabled)
        m_enablers.insert(id, std::move(enabled));
    else
        m_enablers.remove(id);
    UpdateCommandUI();
}

bool CMainFrame::SendCommand(int id) {
    UpdateCommandUI();
    QAction* a = m_commands.value(id);
    auto it = m_handlers.find(id);
    if (!a || it == m_handlers.end() || !a->isEnabled())
        return false;
    const auto handler = it.value(); // the handler may replace itself
    const QPointer<CMainFrame> self(this);
    handler();
    // What the command changed shows at once (the page it turned to, the tool it chose).
    if (self)
        UpdateCommandUI();
    return true;
}

void CMainFrame::RequestCommandUIUpdate() {
    if (m_commandUIPending)
        return;
    m_commandUIPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_commandUIPending = false;
            UpdateCommandUI();
        },
        Qt::QueuedConnection);
}

void CMainFrame::RefreshRecentFiles() {
    if (!m_fileMenu)
        return;
    for (QAction* a : m_recentActions)
        delete a;
    m_recentActions.clear();
    if (!m_app)
        return;
    const QStringList& entries = m_app->m_recentFiles.Entries();
    for (int i = 0; i < entries.size(); ++i) {
        const QString path = entries[i];
        // Access letters 1 to 9, then 0 for the tenth entry.
        const QString number = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QStringLiteral("1&0");
        auto* a = new QAction(QStringLiteral("%1 %2").arg(number, path), m_fileMenu);
        a->setStatusTip(path);
        connect(a, &QAction::triggered, this, [this, path] { m_app->OpenRecentFile(path); });
        m_fileMenu->insertAction(m_recentSeparator, a);
        m_recentActions.append(a);
    }
    m_recentSeparator->setVisible(!entries.isEmpty());
}

void CMainFrame::UpdateCommandUI() {
    for (auto it = m_commands.begin(); it != m_commands.end(); ++it) {
        const int id = it.key();
        bool enabled = m_handlers.contains(id);
        if (enabled && m_enablers.contains(id))
            enabled = m_enablers.value(id)();
        it.value()->setEnabled(enabled);
    }
    if (QAction* csv = m_commands.value(ID_CSV_LINK)) {
        csv->setCheckable(true);
        csv->setChecked(CsvLinkChecked());
    }
    UpdateImageToolBarBoxes();
}

void CMainFrame::UpdateImageToolBarBoxes() {
    // The controls in the toolbar (page, zoom and despeckle boxes, the hatch and stamp buttons
    // with their menus) follow their commands, as the plain buttons and the menu entries do. Their
    // toolbar entries hold the state: an entry passes its own state on to its control whenever
    // the entry changes.
    if (m_imageToolBar) {
        for (QAction* entry : m_imageToolBar->actions()) {
            auto* control = qobject_cast<QWidgetAction*>(entry);
            if (!control)
                continue;
            const QAction* command = m_commands.value(control->data().toInt());
            control->setEnabled(command && command->isEnabled());
        }
    }
    // The page box shows the page of the active image document, and nothing without one. An
    // image frame with the focus fills the box itself; a number being typed stays.
    if (!m_pageBox || m_pageBox->hasFocus() || CImageFrameWnd::ToolbarFrame())
        return;
    auto* window = m_mdiArea ? qobject_cast<CChildViewTIFF*>(ActiveChild()) : nullptr;
    auto* doc = window ? qobject_cast<CRQ9TIFFDoc*>(window->GetDocument()) : nullptr;
    const QString page = doc && doc->m_pageCount > 0 ? QString::number(doc->m_currentPage) : QString();
    if (m_pageBox->text() != page)
        m_pageBox->setText(page);
}

bool CMainFrame::CreateMenuBar() {
    QMenuBar* bar = menuBar();
    if (!bar)
        return false;
    bar->setObjectName(QStringLiteral("menuBar"));
    bar->setProperty("controlId", 0xE806);

    QMenu* file = bar->addMenu(LoadResString(60001));
    AddCommand(ID_FILE_NEW, Tooltip(ID_FILE_NEW), file);
    AddCommand(ID_FILE_OPEN, Tooltip(ID_FILE_OPEN) + QStringLiteral("..."), file);
    AddCommand(ID_FILE_CLOSE, Tooltip(ID_FILE_CLOSE), file);
    AddCommand(ID_FILE_SAVE, Tooltip(ID_FILE_SAVE), file);
    AddCommand(ID_FILE_SAVE_AS, Tooltip(ID_FILE_SAVE_AS) + QStringLiteral("..."), file);
    file->addSeparator();
    AddCommand(ID_SAVE_STANDARD_SETTINGS, Tooltip(ID_SAVE_STANDARD_SETTINGS), file);
    AddCommand(ID_RESET_STANDARD_SETTINGS, Tooltip(ID_RESET_STANDARD_SETTINGS), file);
    file->addSeparator();
    AddCommand(ID_FILE_PRINT, Tooltip(ID_FILE_PRINT) + QStringLiteral("..."), file);
    file->addSeparator();
    m_recentSeparator = file->addSeparator();
    m_fileMenu = file;
    AddCommand(ID_APP_EXIT, Tooltip(ID_APP_EXIT), file);
    connect(file, &QMenu::aboutToShow, this, &CMainFrame::RefreshRecentFiles);
    SetCommandHandler(ID_APP_EXIT, [this] { close(); });

    QMenu* edit = bar->addMenu(LoadResString(60002));
    AddCommand(ID_EDIT_UNDO, Tooltip(ID_EDIT_UNDO), edit);
    edit->addSeparator();
    AddCommand(ID_EDIT_CUT, Tooltip(ID_EDIT_CUT), edit);
    AddCommand(ID_EDIT_COPY, Tooltip(ID_EDIT_COPY), edit);
    AddCommand(ID_EDIT_PASTE, Tooltip(ID_EDIT_PASTE), edit);

    QMenu* view = bar->addMenu(LoadResString(60003));
    view->setObjectName(QStringLiteral("viewMenu"));

    QMenu* tools = bar->addMenu(LoadResString(60004));
    AddCommand(ID_FILENAME_TOOL, Tooltip(ID_FILENAME_TOOL), tools);
    tools->addSeparator();
    AddCommand(ID_CSV_LINK, Tooltip(ID_CSV_LINK), tools);
    AddCommand(ID_CSV_WIZARD, Tooltip(ID_CSV_WIZARD), tools);
    tools->addSeparator();
    AddCommand(ID_COLOR_PROFILES, Tooltip(ID_COLOR_PROFILES), tools);
    AddCommand(ID_CALIBRATION, Tooltip(ID_CALIBRATION), tools);
    SetCommandHandler(
        ID_CSV_LINK, [this] { OnCsvLink(); }, [this] { return !m_app || m_app->m_scanning == 0; });

    QMenu* window = bar->addMenu(LoadResString(60005));
    QAction* cascade = window->addAction(LoadResString(60011));
    cascade->setObjectName(QStringLiteral("windowCascade"));
    connect(cascade, &QAction::triggered, this, &CMainFrame::CascadeChildren);
    QAction* tabs = window->addAction(LoadResString(60016));
    tabs->setObjectName(QStringLiteral("windowTabs"));
    connect(tabs, &QAction::triggered, this, &CMainFrame::ShowChildrenAsTabs);
    QAction* nextWindow = window->addAction(LoadResString(60012));
    connect(nextWindow, &QAction::triggered, this, [this] { m_mdiArea->activateNextSubWindow(); });

    window->addSeparator();
    AddCommand(ID_WINDOW_MANAGER, LoadResString(60008), window);
    SetCommandHandler(ID_WINDOW_MANAGER, [this] {
        CWindowManagerDlg dlg(m_mdiArea, this);
        dlg.exec();
    });

    QMenu* help = bar->addMenu(LoadResString(60006));
    AddCommand(ID_APP_ABOUT, QStringLiteral("バージョン情報 Velmora..."), help);
    // The scanner's information, the environment settings and the standard-size correction
    // follow the version information in the Help menu.
    help->addSeparator();
    for (int id : {ID_SCANNER_INFO, ID_ENV_SETTINGS, ID_STDSIZE_CORRECTION})
        AddCommand(id, Tooltip(id), help);

    for (QMenu* m : {file, edit, view, tools, window, help}) {
        connect(m, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
        ClearPromptOnClose(m);
    }
    return true;
}

bool CMainFrame::CreateToolBars() {
    m_standardToolBar = new QToolBar(LoadResString(124), this);
    m_standardToolBar->setObjectName(QStringLiteral("standardToolBar"));
    m_standardToolBar->setProperty("resourceId", CToolbarCustomiseRules::kStandardToolBarId);
    m_standardToolBar->setProperty("controlId", 0xE800);
    m_standardToolBar->setIconSize(QSize(20, 20));
    m_standardToolBar->setAllowedAreas(Qt::TopToolBarArea);
    SetToolBarEntries(m_standardToolBar,
                      CToolbarCustomiseRules::DefaultEntries(CToolbarCustomiseRules::kStandardToolBarId));
    addToolBar(Qt::TopToolBarArea, m_standardToolBar);

    m_imageToolBar = new QToolBar(LoadResString(126), this);
    m_imageToolBar->setObjectName(QStringLiteral("imageToolBar"));
    m_imageToolBar->setProperty("resourceId", CToolbarCustomiseRules::kImageToolBarId);
    m_imageToolBar->setProperty("controlId", 0xE800);
    m_imageToolBar->setIconSize(QSize(20, 20));
    m_imageToolBar->setAllowedAreas(Qt::TopToolBarArea);
    SetToolBarEntries(m_imageToolBar,
                      CToolbarCustomiseRules::DefaultEntries(CToolbarCustomiseRules::kImageToolBarId));
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_imageToolBar);

    if (QMenu* view = findChild<QMenu*>(QStringLiteral("viewMenu"))) {
        m_standardToolBar->toggleViewAction()->setText(WithAccessKey(LoadResString(124), 'S'));
        m_imageToolBar->toggleViewAction()->setText(WithAccessKey(LoadResString(126), 'I'));
        m_toolBarToggles = view->addSeparator();
        view->insertAction(m_toolBarToggles, m_standardToolBar->toggleViewAction());
        view->insertAction(m_toolBarToggles, m_imageToolBar->toggleViewAction());
        // String 126 names the image-editing toolbar; the command's own texts are these.
        QAction* customise = AddCommand(ID_CUSTOMIZE_TOOLBARS, LoadResString(60007), view);
        const QString plain = CToolbarCustomiseRules::PlainText(LoadResString(60007));
        customise->setStatusTip(plain);
        customise->setToolTip(plain);
        customise->setIcon(CommandIcon(ID_CUSTOMIZE_TOOLBARS, plain));
        SetCommandHandler(
            ID_CUSTOMIZE_TOOLBARS, [this] { OnCustomiseToolbars(); },
            [this] { return !m_app || !m_app->m_printPreviewActive; });
    }
    return true;
}

void CMainFrame::SetToolBarEntries(QToolBar* bar, const QList<int>& ids) {
    for (QAction* a : bar->actions()) {
        bar->removeAction(a);
        if (a->isSeparator() && a->parent() == bar)
            delete a;
    }
    for (int id : ids) {
        if (id == 0)
            bar->addSeparator();
        else
            bar->addAction(AddCommand(id, Tooltip(id), nullptr));
    }
}

QList<QToolBar*> CMainFrame::ToolBars() const {
    QList<QToolBar*> bars;
    for (QToolBar* bar : {m_standardToolBar, m_imageToolBar})
        if (bar)
            bars.append(bar);
    return bars + m_userToolBars;
}

int CMainFrame::ToolBarId(const QToolBar* bar) {
    return bar ? bar->property("resourceId").toInt() : 0;
}

int CMainFrame::EntryId(const QAction* entry) {
    return entry && !entry->isSeparator() ? entry->data().toInt() : 0;
}

QAction* CMainFrame::ToolBarEntry(const QToolBar* bar, int id) const {
    if (bar == m_imageToolBar && m_controlEntries.contains(id))
        return m_controlEntries.value(id);
    if (CToolbarCustomiseRules::IsImageToolBarControl(id))
        return nullptr;
    return m_commands.value(id);
}

QList<QPair<QString, QList<int>>> CMainFrame::MenuCommands() const {
    QList<QPair<QString, QList<int>>> menus;
    std::function<void(const QMenu*, QList<int>&)> collect = [&](const QMenu* menu, QList<int>& ids) {
        for (QAction* a : menu->actions()) {
            if (a->menu())
                collect(a->menu(), ids);
            const int id = EntryId(a);
            if (id != 0 && m_commands.value(id) == a && !ids.contains(id))
                ids.append(id);
        }
    };
    for (QAction* a : menuBar()->actions()) {
        if (!a->menu())
            continue;
        QList<int> ids;
        collect(a->menu(), ids);
        if (!ids.isEmpty())
            menus.append({CToolbarCustomiseRules::PlainText(a->menu()->title()), ids});
    }
    return menus;
}

QToolBar* CMainFrame::CreateUserToolBar(const QString& name) {
    const int number = ++m_userToolBarsMade;
    auto* bar = new QToolBar(name.trimmed(), this);
    bar->setObjectName(QStringLiteral("userToolBar%1").arg(number));
    bar->setProperty("resourceId", CToolbarCustomiseRules::kFirstUserToolBarId + number - 1);
    bar->setProperty("controlId", 0xE800);
    bar->setIconSize(QSize(20, 20));
    bar->setAllowedAreas(Qt::TopToolBarArea);
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, bar);
    m_userToolBars.append(bar);
    if (QMenu* view = findChild<QMenu*>(QStringLiteral("viewMenu")))
        view->insertAction(m_toolBarToggles, bar->toggleViewAction());
    RenameUserToolBar(bar, name);
    bar->show();
    OnToolbarReset(ToolBarId(bar));
    return bar;
}

void CMainFrame::RenameUserToolBar(QToolBar* bar, const QString& name) {
    const int index = int(m_userToolBars.indexOf(bar));
    if (index < 0)
        return;
    bar->setWindowTitle(name.trimmed());
    // The View menu's entries of the user's toolbars take the digits 1 to 9 as access letters.
    bar->toggleViewAction()->setText(index < 9 ? WithAccessKey(bar->windowTitle(), char('1' + index))
                                               : bar->windowTitle());
}

void CMainFrame::DeleteUserToolBar(QToolBar* bar) {
    if (!m_userToolBars.removeOne(bar))
        return;
    if (toolBarBreak(bar))
        removeToolBarBreak(bar);
    removeToolBar(bar);
    delete bar;
    // The digits follow the toolbars that are left.
    for (QToolBar* left : m_userToolBars)
        RenameUserToolBar(left, left->windowTitle());
}

void CMainFrame::ResetToolBar(QToolBar* bar) {
    if (bar != m_standardToolBar && bar != m_imageToolBar)
        return;
    SetToolBarEntries(bar, CToolbarCustomiseRules::DefaultEntries(ToolBarId(bar)));
    OnToolbarReset(ToolBarId(bar));
    UpdateCommandUI();
}

void CMainFrame::OnCustomiseToolbars() {
    CToolbarCustomiseDlg dialog(this);
    dialog.exec();
}

QMenu* CMainFrame::createPopupMenu() {
    // The toolbars' context menu: each toolbar shown or hidden, and the customisation.
    QMenu* menu = QMainWindow::createPopupMenu();
    if (menu && m_commands.value(ID_CUSTOMIZE_TOOLBARS)) {
        menu->addSeparator();
        menu->addAction(m_commands.value(ID_CUSTOMIZE_TOOLBARS));
    }
    return menu;
}

bool CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    if (!bar)
        return false;
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setProperty("controlId", 0xE801);
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < 6; ++i) {
        if (i == 2) {
            m_progress = new QProgressBar(bar);
            m_progress->setObjectName(QStringLiteral("statusPane2"));
            m_progress->setFixedWidth(kPaneWidths[i]);
            m_progress->setRange(0, 100);
            m_progress->setValue(0);
            m_progress->setTextVisible(false);
            bar->addWidget(m_progress);
            continue;
        }
        auto* label = new QLabel(bar);
        label->setObjectName(QStringLiteral("statusPane%1").arg(i));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        // At least the pane's width; wider when its text needs it.
        label->setMinimumWidth(kPaneWidths[i]);
        bar->addWidget(label, i == 5 ? 1 : 0);
        m_panes[i] = label;
        if (i == 5)
            label->installEventFilter(this); // a click resolves a failed output job
    }
    return true;
}

QWidget* CMainFrame::Pane(int pane) const {
    if (pane == 2)
        return m_progress;
    return pane >= 0 && pane < 6 ? m_panes[pane] : nullptr;
}

QString CMainFrame::PaneText(int pane) const {
    return pane >= 0 && pane < 6 && m_panes[pane] ? m_panes[pane]->text() : QString();
}

void CMainFrame::SetPaneText(int pane, const QString& text) {
    if (pane >= 0 && pane < 6 && m_panes[pane] && m_panes[pane]->text() != text)
        m_panes[pane]->setText(text);
}

void CMainFrame::OnToolbarReset(int toolbarId) {
    if (toolbarId == 312)
        ReplaceImageToolBarControls();
    if (!m_controlsTimer) {
        m_controlsTimer = new QTimer(this);
        m_controlsTimer->setObjectName(QStringLiteral("timer10000"));
        connect(m_controlsTimer, &QTimer::timeout, this, &CMainFrame::OnControlsTimer);
    }
    if (!m_statusTimer) {
        m_statusTimer = new QTimer(this);
        m_statusTimer->setObjectName(QStringLiteral("timer1500"));
        m_statusTimer->setInterval(1000);
        connect(m_statusTimer, &QTimer::timeout, this, &CMainFrame::OnStatusTimer);
    }
    m_controlsTimer->start(100);
    m_statusTimer->start(1000);
}

void CMainFrame::CreateImageToolBarControls() {
    if (!m_controlEntries.isEmpty())
        return;
    auto entry = [this](int id, QWidget* control) {
        auto* e = new QWidgetAction(this);
        e->setObjectName(QStringLiteral("entry%1").arg(id));
        e->setDefaultWidget(control);
        e->setData(id);
        e->setText(Tooltip(id));
        e->setEnabled(false);
        m_controlEntries.insert(id, e);
    };
    m_pageBox = new QLineEdit(m_imageToolBar);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    m_pageBox->setFixedWidth(60);
    m_pageBox->setAlignment(Qt::AlignCenter);
    // A page number: digits only.
    m_pageBox->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_pageBox));
    m_pageBox->setToolTip(Tooltip(ID_PAGE_BOX));
    entry(ID_PAGE_BOX, m_pageBox);

    m_despeckleBox = new QComboBox(m_imageToolBar);
    m_despeckleBox->setObjectName(QStringLiteral("despeckleSizeBox"));
    m_despeckleBox->setFixedWidth(60);
    m_despeckleBox->setToolTip(Tooltip(ID_DESPECKLE_SIZE));
    for (int n = 1; n <= 30; ++n)
        m_despeckleBox->addItem(QString::asprintf("%dx%d", n, n), n);
    entry(ID_DESPECKLE_SIZE, m_despeckleBox);

    m_zoomBox = new QComboBox(m_imageToolBar);
    m_zoomBox->setObjectName(QStringLiteral("zoomBox"));
    m_zoomBox->setEditable(true);
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    m_zoomBox->setFixedWidth(85);
    m_zoomBox->setToolTip(Tooltip(ID_ZOOM_BOX));
    const int data[] = {0, 10, 25, 50, 75, 100};
    for (int i = 0; i < 6; ++i)
        m_zoomBox->addItem(LoadResString(309 + i), data[i]);
    entry(ID_ZOOM_BOX, m_zoomBox);

    auto menuButton = [this, &entry](int id, const QList<int>& items) {
        auto* button = new QToolButton(m_imageToolBar);
        button->setObjectName(QStringLiteral("menuButton%1").arg(id));
        button->setText(Tooltip(id));
        button->setToolTip(Tooltip(id));
        button->setPopupMode(QToolButton::MenuButtonPopup);
        auto* menu = new QMenu(button);
        for (int item : items) {
            if (item == 0) {
                menu->addSeparator();
                continue;
            }
            menu->addAction(AddCommand(item, Tooltip(item), nullptr));
        }
        button->setMenu(menu);
        ClearPromptOnClose(menu);
        button->setDefaultAction(m_commands.value(id));
        entry(id, button);
        // The active image view names the image of the button (its document's hatch pattern or
        // stamp colour) in the "imageIndex" property of its toolbar entry.
        m_controlEntries.value(id)->installEventFilter(this);
        return button;
    };
    m_hatchButton = menuButton(ID_HATCHING, {32835, 32836, 32837, 32838, 32839, 32840});
    m_stampButton = menuButton(ID_TEXT_STAMP, {32841, 32843, 32845, 0, 32870, 0, 32827});
}

void CMainFrame::ReplaceImageToolBarControls() {
    if (!m_imageToolBar)
        return;
    CreateImageToolBarControls();
    // Each button of a command that has a control gives its place to the control, and a control
    // put back comes with its first item chosen, as a new one would.
    for (int id : {ID_PAGE_BOX, ID_DESPECKLE_SIZE, ID_ZOOM_BOX, ID_HATCHING, ID_TEXT_STAMP}) {
        QAction* button = m_commands.value(id);
        QAction* control = m_controlEntries.value(id);
        if (!m_imageToolBar->actions().contains(button))
            continue;
        m_imageToolBar->insertAction(button, control);
        m_imageToolBar->removeAction(button);
    }
}

void CMainFrame::OnControlsTimer() {
    if (!m_pageBox || !m_zoomBox || !m_zoomBox->lineEdit())
        return;
    m_controlsTimer->stop();
    m_pageBox->setMaxLength(5);
    m_zoomBox->lineEdit()->setMaxLength(5);
    m_pageBox->setText(QStringLiteral("1"));
    if (m_despeckleBox)
        m_despeckleBox->setCurrentIndex(0);
    m_zoomBox->setCurrentIndex(0);
}

bool CMainFrame::IsStatusTimerActive() const {
    return m_statusTimer && m_statusTimer->isActive();
}
bool CMainFrame::IsControlsTimerActive() const {
    return m_controlsTimer && m_controlsTimer->isActive();
}

void CMainFrame::OnStatusTimer() {
    if (!m_app)
        return;
    SetPaneText(3, LprStateText(m_app->m_ENABLEFTPPRINT));
    SetPaneText(4, RemainingCopiesText(m_app->QueuedCopies()));
    // A failed job stays in the pane, before any later result, until the user has resolved it.
    const std::vector<OutputFailure> failures = m_app->OutputFailures();
    if (!failures.empty())
        SetPaneText(5, OutputFailureText(failures.front(), static_cast<int>(failures.size())));
    else
        SetPaneText(5, OutputResultText(m_app->m_outputResult.load(), m_app->OutputJobName()));
    // A pane whose text changed redraws itself with the next paint of the window; the others
    // stay as they are.
    ++m_statusTicks;
    UpdateCommandUI();
    // While a scan or an output job goes on, its state changes without input: the timer follows
    // it, and rests once it is over.
    if (m_statusTimer)
        CUiRefresh::FollowActivity(SomethingGoesOn(), {m_statusTimer});
}

bool CMainFrame::SomethingGoesOn() const {
    if (!m_app)
        return false;
    if (m_app->m_scanning.load() != 0 || m_app->m_scanStopping != 0)
        return true;
    if (m_app->PendingOutputJobs() > 0 || m_app->m_outputBusy.load() != 0)
        return true;
    // A running output worker that has not gone to rest still changes its status text.
    return m_app->m_outputThreadRun.load() != 0 && m_app->m_outputThreadEnded.load() == 0 &&
           !m_app->OutputWorkerResting();
}

QMdiSubWindow* CMainFrame::ActiveChild() const {
    if (!m_mdiArea)
        return nullptr;
    if (QMdiSubWindow* current = m_mdiArea->currentSubWindow())
        return current;
    const QList<QMdiSubWindow*> stacked = m_mdiArea->subWindowList(QMdiArea::StackingOrder);
    if (m_lastActiveChild && stacked.contains(m_lastActiveChild.data()))
        return m_lastActiveChild;
    return stacked.isEmpty() ? nullptr : stacked.last();
}

CDocument* CMainFrame::ActiveDocument() const {
    auto* frame = qobject_cast<CChildFrameBase*>(ActiveChild());
    return frame ? frame->GetDocument() : nullptr;
}

QList<CDocument*> CMainFrame::ChildDocuments() const {
    QList<CDocument*> out;
    if (!m_mdiArea)
        return out;
    for (QMdiSubWindow* w : m_mdiArea->subWindowList())
        if (auto* frame = qobject_cast<CChildFrameBase*>(w); frame && frame->GetDocument())
            out.append(frame->GetDocument());
    return out;
}

void CMainFrame::OnDirectPrint() {
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(ActiveDocument());
    if (!doc)
        return;
    if (CViewTIFF* view = doc->GetTIFFView())
        view->OnFilePrint();
}

bool CMainFrame::CsvLinkChecked() const {
    auto* doc = qobject_cast<CScanPrefDoc*>(ActiveDocument());
    return doc && doc->m_csvJobMode != 0;
}

void CMainFrame::OnCsvLink() {
    // With a child open, its view handles the command.
    if (ActiveChild()) {
        if (auto* doc = qobject_cast<CScanPrefDoc*>(ActiveDocument()))
            doc->OnCsvLinkCommand();
        return;
    }
    // No child: make a new settings document first, then let its view handle the command.
    SendCommand(ID_FILE_NEW);
    if (ActiveChild())
        if (auto* doc = qobject_cast<CScanPrefDoc*>(ActiveDocument()))
            doc->OnCsvLinkCommand();
}

void CMainFrame::EnableBars(bool enable) {
    QList<QWidget*> bars{menuBar()};
    for (QToolBar* bar : ToolBars())
        bars.append(bar);
    // A toolbar the user has hidden stays hidden when the bars come back.
    if (!enable) {
        m_hiddenBars.clear();
        for (QWidget* bar : bars)
            if (bar && bar->isHidden())
                m_hiddenBars.append(bar);
    }
    for (QWidget* bar : bars) {
        if (!bar)
            continue;
        bar->setVisible(enable && !m_hiddenBars.contains(bar));
        bar->setEnabled(enable);
    }
    if (enable)
        m_hiddenBars.clear();
    // A new layout for the changed bars.
    if (QLayout* l = layout())
        l->activate();
}

void CMainFrame::KeepChildMaximized() {
    if (!m_mdiArea)
        return;
    QMdiSubWindow* child = ActiveChild();
    if (!child || !child->isMaximized())
        return;
    m_mdiArea->setUpdatesEnabled(false);
    child->showNormal();
    child->showMaximized();
    m_mdiArea->setUpdatesEnabled(true);
}

void CMainFrame::DisableIdleStartButtonsAllDocs() {
    if (!m_app || !m_app->m_pScanDocTemplate)
        return;
    for (CDocument* d : m_app->m_pScanDocTemplate->GetDocuments())
        if (auto* doc = qobject_cast<CScanPrefDoc*>(d))
            doc->DisableIdleStartButtons();
}

void CMainFrame::OnScanStopDone() {
    if (!m_exitAfterStop)
        return;
    m_exitAfterStop = false;
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

bool CMainFrame::MayClose() {
    // The program is ending from outside: that end keeps the modified documents and leaves the
    // event loop by itself. A close now would ask the save questions, which get their closed
    // answer at such an end, and discard the work instead of keeping it.
    if (CTerminationSignals::Requested())
        return false;
    if (m_app && m_app->m_scanStopping) {
        // The stop's wait is short and cannot be cut: the exit follows once it is over.
        m_exitAfterStop = true;
        return false;
    }
    if (m_app && (m_app->m_printPreviewActive || m_app->m_scanning))
        return false;
    if (!m_mdiArea || !ActiveChild())
        return true;
    QSet<QMdiSubWindow*> visited;
    for (;;) {
        QMdiSubWindow* active = ActiveChild();
        if (!active || visited.contains(active))
            return true;
        visited.insert(active);
        auto* frame = qobject_cast<CChildFrameBase*>(active);
        auto* doc = frame ? qobject_cast<CScanPrefDoc*>(frame->GetDocument()) : nullptr;
        if (doc && doc->m_csvJobMode)
            return AppMessageBoxId(3508, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
        m_mdiArea->activateNextSubWindow();
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!MayClose()) {
        event->ignore();
        return;
    }
    // Every document is asked to save as usual; one that refuses keeps the frame open. The
    // documents' own frame-close questions (a running CSV job) were answered by MayClose.
    if (m_mdiArea) {
        for (QMdiSubWindow* w : m_mdiArea->subWindowList(QMdiArea::StackingOrder)) {
            auto* child = qobject_cast<CChildFrameBase*>(w);
            CDocument* doc = child ? child->GetDocument() : nullptr;
            if (doc && !doc->IsClosing()) {
                if (!doc->SaveModified()) {
                    event->ignore();
                    return;
                }
                doc->OnCloseDocument();
                continue;
            }
            if (!w->close()) {
                event->ignore();
                return;
            }
        }
    }
    // Jobs still waiting for the output worker: the user decides whether to wait for them.
    if (m_app)
        WaitForOutputQueueAtExit(*m_app, this);
    StorePlacement();
    event->accept();
}

QMargins CMainFrame::FrameMargins() const {
    // Measured on a framed window in normal state; a maximised frame may drop its borders.
    if (isVisible() && !isMaximized() && !isFullScreen() && frameGeometry() != geometry())
        m_frameMargins = QMargins(
            geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
            frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    if (!m_frameMargins.isNull())
        return m_frameMargins;
    // Not framed yet: the usual title bar and borders.
    const QSize allowance = WindowFrameAllowance(this);
    const int border = allowance.width() / 2;
    return QMargins(border, allowance.height() - border, border, border);
}

void CMainFrame::StorePlacement() {
    if (!m_app)
        return;
    tagWindowPlacement& p = m_app->m_WindowPosition;
    // The frame's own rectangle in normal state, title bar and borders included.
    const QRect r = (normalGeometry().isValid() ? normalGeometry() : geometry()).marginsAdded(FrameMargins());
    p.length = sizeof(tagWindowPlacement);
    p.flags = 0;
    p.showCmd = isMinimized() ? 2 : isMaximized() ? 3 : 1;
    p.minX = p.minY = -1;
    p.maxX = p.maxY = -1;
    p.left = r.left();
    p.top = r.top();
    p.right = r.left() + r.width();
    p.bottom = r.top() + r.height();
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible())
        StorePlacement();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible())
        StorePlacement();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isVisible())
        StorePlacement();
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) {
        m_frameChecks = 0;
        QTimer::singleShot(0, this, &CMainFrame::KeepFrameOnScreen);
    }
}

QRect CMainFrame::FitToScreen(const QRect& wanted, const QRect& available) {
    if (!available.isValid())
        return wanted;
    // Without a saved placement the frame takes the whole area.
    QRect r = wanted.isValid() ? wanted : available;
    r.setWidth(std::min(r.width(), available.width()));
    r.setHeight(std::min(r.height(), available.height()));
    // Moved in by the part that lies outside, never past the top-left corner.
    if (r.right() > available.right())
        r.moveRight(available.right());
    if (r.bottom() > available.bottom())
        r.moveBottom(available.bottom());
    if (r.left() < available.left())
        r.moveLeft(available.left());
    if (r.top() < available.top())
        r.moveTop(available.top());
    return r;
}

QRect CMainFrame::AvailableArea(const QRect& around) const {
    QScreen* screen = around.isValid() ? QGuiApplication::screenAt(around.center()) : nullptr;
    if (!screen)
        screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void CMainFrame::PlaceOnScreen(const QRect& wanted) {
    const QRect available = AvailableArea(wanted);
    const QMargins margins = FrameMargins();
    if (available.isValid()) {
        // The minimum size is the window's own area: with the frame it still fits the screen.
        const QSize room = available.size().shrunkBy(margins);
        setMinimumSize(std::min(900, room.width()), std::min(720, room.height()));
    }
    m_fillsArea = !wanted.isValid();
    m_placedFrame = FitToScreen(wanted, available);
    PlaceFrame(m_placedFrame, margins);
}

void CMainFrame::PlaceFrame(const QRect& frame, const QMargins& margins) {
    if (!frame.isValid())
        return;
    // The size is the window's own area; the position is the frame's, so that a window manager
    // puts the title bar at the top of the rectangle instead of above it.
    resize(frame.size().shrunkBy(margins).expandedTo(minimumSize()));
    move(frame.topLeft());
}

void CMainFrame::KeepFrameOnScreen() {
    if (isMaximized() || isMinimized() || isFullScreen() || !isVisible())
        return;
    // A window manager reports its frame a moment after the window is shown; until then the
    // placement made with the usual frame stands.
    if (frameGeometry() == geometry() && !(windowFlags() & Qt::FramelessWindowHint)) {
        if (++m_frameChecks < kFrameChecks)
            QTimer::singleShot(kFrameCheckMs, this, &CMainFrame::KeepFrameOnScreen);
        return;
    }
    const QRect outer = frameGeometry();
    const QRect available = AvailableArea(outer);
    // The frame was placed with the usual borders; with the window manager's own it would come
    // out larger or smaller than placed. A frame placed without a saved placement fills the
    // area, a saved one is the saved rectangle again, now with the real borders.
    const QRect placed = m_placedFrame.isValid() ? m_placedFrame : outer;
    const QRect fitted = m_fillsArea ? available : FitToScreen(placed, available);
    if (outer != geometry()) {
        m_fillsArea = false;
        m_placedFrame = QRect();
    }
    if (fitted == outer || !fitted.isValid())
        return;
    PlaceFrame(fitted, FrameMargins());
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (!m_app)
        return;
    // Dropped files open as files named by a later start would.
    QList<QByteArray> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.append(QFile::encodeName(url.toLocalFile()));
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    m_app->OnHandoverArguments(files);
}

void CMainFrame::OnOutputFailurePane() {
    if (!m_app)
        return;
    const std::optional<OutputFailure> failure = m_app->FirstOutputFailure();
    if (!failure)
        return;
    const int answer =
        AppMessageBox(OutputFailureQuestion(*failure), MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON1);
    if (answer == IDYES || answer == IDNO)
        m_app->ResolveOutputFailure(failure->id, answer == IDYES);
    OnStatusTimer();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "imageIndex") {
        // The button shows the icon of its command.
        auto* entry = qobject_cast<QAction*>(watched);
        QAction* command = entry ? m_commands.value(entry->data().toInt()) : nullptr;
        const QIcon icon = entry ? ToolbarImageIcon(entry->property("imageIndex").toInt()) : QIcon();
        if (command && !icon.isNull())
            command->setIcon(icon);
    }
    if (watched == m_panes[5] && event->type() == QEvent::MouseButtonRelease) {
        OnOutputFailurePane();
        return true;
    }
    if (m_mdiArea && watched == m_mdiArea->viewport() && event->type() == QEvent::ChildAdded) {
        if (auto* w = qobject_cast<QMdiSubWindow*>(static_cast<QChildEvent*>(event)->child())) {
            QTimer::singleShot(0, w, [this, w] {
                w->setWindowIcon(QApplication::windowIcon());
                if (m_mdiArea->viewMode() == QMdiArea::TabbedView)
                    w->showMaximized();
                else
                    PlaceAsWindow(w, int(m_mdiArea->subWindowList().indexOf(w)));
            });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::event(QEvent* event) {
    // Menu and tooltip prompts go to pane 0, leaving the other panes in place.
    if (event->type() == QEvent::StatusTip) {
        SetPaneText(0, static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void CMainFrame::ClearPromptOnClose(QMenu* menu) {
    // A menu's prompt stays in pane 0 only while the menu is open.
    connect(menu, &QMenu::aboutToHide, this, [this] { SetPaneText(0, QString()); });
}

QSize CMainFrame::ChildWindowSize() const {
    // Two thirds of the area, but never smaller than a usable window where the area allows.
    const QSize area = m_mdiArea->viewport()->size();
    return QSize(std::max(area.width() * 2 / 3, std::min(area.width(), 480)),
                 std::max(area.height() * 2 / 3, std::min(area.height(), 360)));
}

void CMainFrame::PlaceAsWindow(QMdiSubWindow* window, int index) {
    const int step =
        std::max(24, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) + 4);
    const QSize area = m_mdiArea->viewport()->size();
    // A form opens whole where the area has room for it, less two cascade steps.
    const QSize size =
        ChildWindowSize().expandedTo(window->sizeHint().boundedTo(area - QSize(2 * step, 2 * step)));
    // Steps down and to the right, starting again at the top-left corner when the next window
    // would leave the area.
    const int fit =
        std::max(1, std::min(area.width() - size.width(), area.height() - size.height()) / step + 1);
    const int offset = (std::max(0, index) % fit) * step;
    window->setWindowIcon(QApplication::windowIcon());
    window->showNormal();
    window->setGeometry(QRect(QPoint(offset, offset), size));
}

void CMainFrame::CascadeChildren() {
    if (!m_mdiArea)
        return;
    QMdiSubWindow* active = m_mdiArea->activeSubWindow();
    m_mdiArea->setViewMode(QMdiArea::SubWindowView);
    const QList<QMdiSubWindow*> windows = m_mdiArea->subWindowList(QMdiArea::CreationOrder);
    for (int i = 0; i < windows.size(); ++i)
        PlaceAsWindow(windows[i], i);
    for (QMdiSubWindow* w : windows)
        if (w != active)
            w->raise();
    if (active) {
        active->raise();
        m_mdiArea->setActiveSubWindow(active);
    }
}

void CMainFrame::ShowChildrenAsTabs() {
    if (!m_mdiArea)
        return;
    QMdiSubWindow* active = m_mdiArea->activeSubWindow();
    m_mdiArea->setViewMode(QMdiArea::TabbedView);
    for (QMdiSubWindow* w : m_mdiArea->subWindowList())
        w->showMaximized();
    if (active)
        m_mdiArea->setActiveSubWindow(active);
}
