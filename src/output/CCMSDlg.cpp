/*
 * Edits a private copy of 100 hot-folder records, one table row each, which the caller reads back
 * through Rows(). Selecting a row checks its printing server, reads that server's media list and
 * fills the controls from the record. A change in a control goes into m_rows at once and
 * ShowHotFolderRow then redraws from there, so the record is the truth and the controls only
 * mirror it. A failed check disables OK and watches the row's folder until a changed media list
 * starts the check again. Text edits are stored when the focus moves on inside the dialog, and not
 * while it closes.
 */
#include "output/CCMSDlg.h"

#include "base/CIcmpPing.h"
#include "base/RecordTextFields.h"
#include "base/SizeUnits.h"
#include "controls/CByteLengthValidator.h"
#include "controls/ListColumns.h"
#include "output/OutputDialogWidgets.h"
#include "outputcore/RipMediaList.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <cstring>

namespace {
// The values are the table's column positions and must keep the order of the header labels set in
// the constructor.
enum Column { Number = 0, Path = 1, Alias = 2, Cms = 3, Paper = 4 };
// The position of a name here is the number kept in colorModeColor and the index into m_rgbTexts,
// so the two lists must keep the same order: "CAD" is 3 in both.
const char* const kRgbIntents[] = {"Saturation", "Perceptual", "RelativeColorimetric", "CAD", "None"};
// Paired by position with m_bwTexts in the same way, for colorModeBW.
const char* const kBwIntents[] = {"Mono", "MonoLineArt"};

// An unknown intent yields 0, the standard entry, so a media with an unfamiliar word still gets a
// usable choice. "RelativeColorimetric" among the RGB names gives 2, "Other" gives 0.
int IntentIndex(const QString& intent, const char* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (intent == QLatin1String(names[i]))
            return i;
    return 0;
}

// The media of a media list, from the entries ReadRipMediaFile gives in document order.
std::vector<mediaRec> MediasFromEntries(const QStringList& keys, const QStringList& values) {
    // The entries come as a flat list, so nesting is rebuilt from order alone: "media" opens a
    // media, "mode" opens a mode in it, and each further entry belongs to the one opened last. The
    // entries media, name=A, mode, colormode=RGB, renderintent=CAD make one media A with one mode.
    std::vector<mediaRec> medias;
    for (int i = 0; i < keys.size(); ++i) {
        const QString& key = keys[i];
        if (key == QLatin1String("media")) {
            medias.emplace_back();
            continue;
        }
        // Entries before the first "media" have nothing to belong to; without this test back()
        // would be called on an empty vector.
        if (medias.empty())
            continue;
        mediaRec& media = medias.back();
        if (key == QLatin1String("name"))
            media.name = values[i];
        else if (key == QLatin1String("mediatype"))
            media.mediatype = values[i];
        else if (key == QLatin1String("mode"))
            media.modes.emplace_back();
        else if (key == QLatin1String("colormode") && !media.modes.empty())
            media.modes.back().colormode = values[i];
        else if (key == QLatin1String("renderintent") && !media.modes.empty())
            media.modes.back().renderintent = values[i];
    }
    return medias;
}
} // namespace

// The order matters: the controls exist and hold their entries before the signals are connected,
// and row 0 is selected last, so that the selection finds everything in place.
CCMSDlg::CCMSDlg(const std::vector<hotFolderServerList>& rows, const std::array<QString, 7>& paperAliases,
                 std::shared_ptr<const IccProfileLists> profiles, RipCheck ripCheck, Reachable reachable,
                 QWidget* parent)
    : QDialog(parent), m_rows(rows), m_aliases(paperAliases), m_profiles(std::move(profiles)),
      m_ripCheck(std::move(ripCheck)), m_reachable(std::move(reachable)) {
    // Shorter input is padded with initialised records and longer input is cut, so that each index
    // from 0 to kRows - 1 is valid in m_rows without further tests.
    hotFolderServerList empty;
    empty.Init();
    m_rows.resize(kRows, empty);
    // An empty set of lists stands in for a missing one, so the code below can dereference
    // m_profiles without asking.
    if (!m_profiles)
        m_profiles = std::make_shared<const IccProfileLists>();
    // The standard check only wants to know whether the media list loads; the entries read on the
    // way are dropped, as LoadRipMedias reads them again for the controls.
    if (!m_ripCheck) {
        m_ripCheck = [](hotFolderServerList& rec) {
            QStringList keys, values;
            return LoadRipMediaList(rec, keys, values) != 0;
        };
    }
    if (!m_reachable) {
        m_reachable = [](const QString& path) {
            CIcmpPing ping;
            return ping.IsPathReachable(path);
        };
    }
    setWindowTitle(QStringLiteral("シンプルカラーコピー設定"));

    m_list = new QTableWidget(kRows, 5, this);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->hide();
    m_list->setHorizontalHeaderLabels(
        {LoadResString(135), LoadResString(136), LoadResString(138), LoadResString(141), LoadResString(142)});
    FitColumnsToContents(m_list->horizontalHeader());
    m_path = new QLineEdit(this);
    // The limit in characters does not bound the bytes, since one character may take several; the
    // second limit keeps the text within the fixed field of the record.
    m_path->setMaxLength(128);
    CByteLengthValidator::Apply(m_path, TextFieldBytes(TextField::HotFolderPath));
    m_alias = new QLineEdit(this);
    m_alias->setMaxLength(63);
    CByteLengthValidator::Apply(m_alias, TextFieldBytes(TextField::HotFolderAlias));
    m_cms = new QComboBox(this);
    m_paper = new QComboBox(this);
    // The position of an entry is stored as paperType, and GetMediaPaperType returns positions in
    // this list as well. A new kind of paper has to go into both at the same place.
    m_paper->addItems({QStringLiteral("普通紙"), QStringLiteral("マットコート紙"), QStringLiteral("光沢紙"),
                       QStringLiteral("トレーシングペーパー"), QStringLiteral("バックライトフィルム"),
                       QStringLiteral("マットフィルム")});
    m_modeGroup = new QButtonGroup(this);
    const char* modeTexts[3] = {"カラー(RGB)", "白黒", "カラー(CMYK)"};
    for (int m = 0; m < 3; ++m) {
        m_modes[m] = new QRadioButton(QString::fromUtf8(modeTexts[m]), this);
        // The button's id is the colorMode value: 0 RGB, 1 black and white, 2 CMYK. idClicked
        // hands it on unchanged.
        m_modeGroup->addButton(m_modes[m], m);
    }
    m_rgb = new QComboBox(this);
    m_bw = new QComboBox(this);
    m_rgbTexts = {QStringLiteral("標準"), QStringLiteral("デザイン"), QStringLiteral("写真"),
                  QStringLiteral("CAD"), QStringLiteral("色変換しない")};
    m_bwTexts = {QStringLiteral("標準"), QStringLiteral("線画用")};
    m_ink = new QCheckBox(QStringLiteral("インク節約"), this);
    m_stacker = new QComboBox(this);
    // The position is stored as stackerMode and used again to select the entry, so the order must
    // stay.
    m_stacker->addItems({QStringLiteral("自動選択"), QStringLiteral("トレイに排出する"),
                         QStringLiteral("トレイに排出しない")});
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    QPushButton* cancel = m_cancel;
    // With auto default off, Enter in a control presses neither button; the key is left for
    // keyPressEvent, which stores the row's edits.
    m_ok->setAutoDefault(false);
    cancel->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    int r = 0;
    layout->addWidget(m_list, r++, 0, 1, 4);
    // Takes r by reference and moves it on one row per call, so the calls below must stand in the
    // order shown on screen.
    auto addRow = [&](const char* label, QWidget* w) {
        layout->addWidget(new QLabel(QString::fromUtf8(label), this), r, 0);
        layout->addWidget(w, r++, 1, 1, 3);
    };
    addRow("Hot Folderパス( UNC )", m_path);
    addRow("エイリアス名", m_alias);
    addRow("カラーマネジメント", m_cms);
    addRow("出力用紙種類", m_paper);
    layout->addWidget(new QLabel(QStringLiteral("カラーモード"), this), r, 0);
    for (int m = 0; m < 3; ++m)
        layout->addWidget(m_modes[m], r, 1 + m);
    ++r;
    layout->addWidget(m_rgb, r, 1);
    layout->addWidget(m_bw, r++, 2);
    layout->addWidget(m_ink, r++, 1);
    addRow("スタックトレイ", m_stacker);
    layout->addWidget(m_ok, r, 2);
    layout->addWidget(cancel, r, 3);

    LoadRipMedias(0);
    FillColorModeControls(0);
    // WriteRowCells uses item() without a null test, so all cells of a row have to be created
    // before it is called.
    for (int n = 0; n < kRows; ++n) {
        m_list->setItem(n, Number, ReadOnlyCell(QString::number(n + 1)));
        for (int c : {Path, Alias, Cms, Paper})
            m_list->setItem(n, c, ReadOnlyCell(QString()));
        WriteRowCells(n);
    }

    // The signal also comes when only the column changes. Comparing the rows keeps a move within
    // one row from running the server check again.
    connect(m_list, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (row >= 0 && row != previous)
            OnRowSelected(row);
    });
    // An edit is left when the user moves on inside the dialog. Switching to another window (to
    // mend a refused folder, say) takes the focus too, but commits nothing and asks nothing: the
    // edit is still being worked on when the user comes back. Leaving the path edit checks the row
    // again even when its text is unchanged: the folder may have been mended meanwhile where no
    // watch sees it (a media list made on the printing server, a share mounted since).
    m_path->installEventFilter(this);
    // The cancel button is filtered too, because a path edit left towards it is stored only when
    // the focus moves on from there.
    m_cancel->installEventFilter(this);
    connect(m_path, &QLineEdit::returnPressed, this, [this] {
        if (isActiveWindow())
            CommitPath();
    });
    connect(m_alias, &QLineEdit::editingFinished, this, [this] {
        if (isActiveWindow())
            CommitAlias();
    });
    // Combo boxes send activated only for a choice by the user. Setting an index from a record
    // therefore does not write back into the row, and the same holds for idClicked and clicked
    // below.
    connect(m_cms, &QComboBox::activated, this, &CCMSDlg::OnCmsChanged);
    connect(m_paper, &QComboBox::activated, this, [this](int index) {
        if (const int row = Current(); row >= 0) {
            m_rows[row].paperType = index;
            ShowHotFolderRow(row);
        }
    });
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int mode) {
        if (const int row = Current(); row >= 0) {
            m_rows[row].colorMode = mode;
            ShowHotFolderRow(row);
        }
    });
    // The item's data is stored, not its position, as a printing-server media may offer only some
    // intents. With "CAD" as its only RGB mode the entry stands at position 0 but stores 3.
    connect(m_rgb, &QComboBox::activated, this, [this](int) {
        if (const int row = Current(); row >= 0) {
            m_rows[row].colorModeColor = m_rgb->currentData().toInt();
            ShowHotFolderRow(row);
        }
    });
    connect(m_bw, &QComboBox::activated, this, [this](int) {
        if (const int row = Current(); row >= 0) {
            m_rows[row].colorModeBW = m_bw->currentData().toInt();
            ShowHotFolderRow(row);
        }
    });
    connect(m_stacker, &QComboBox::activated, this, [this](int index) {
        if (const int row = Current(); row >= 0) {
            m_rows[row].stackerMode = index;
            ShowHotFolderRow(row);
        }
    });
    // No cell and no other control depends on ink economy, so the row is not shown again.
    connect(m_ink, &QCheckBox::clicked, this, [this](bool on) {
        if (const int row = Current(); row >= 0)
            m_rows[row].inkEconomy = on ? 1 : 0;
    });
    connect(m_ok, &QPushButton::clicked, this, &CCMSDlg::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The connection is in place by now, so this runs OnRowSelected(0), and with it the server
    // check of the first row, while the dialog is still being constructed.
    m_list->setCurrentCell(0, Number);
}

CCMSDlg::~CCMSDlg() {
    // The edits lose the focus while a shown dialog goes away; that is no request to commit them
    // into rows that are going as well.
    m_closing = true;
    m_path->removeEventFilter(this);
    m_cancel->removeEventFilter(this);
    // The child widgets are deleted by the QWidget base, after m_rows is gone. A signal sent on
    // that way would still reach lambdas that use the dead members.
    m_path->disconnect(this);
    m_alias->disconnect(this);
}

// Decides when the path edit counts as left. Going from the path to OK stores it at once; going to
// the cancel button only sets m_pathLeftForCancel, and the text is stored if the focus then moves
// to another control. The events are only observed here and always passed on to the base class.
bool CCMSDlg::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_path || watched == m_cancel) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // The focus moves inside the dialog, not away to another window or into a menu.
        const bool movesOn = !m_closing && isActiveWindow() && reason != Qt::ActiveWindowFocusReason &&
                             reason != Qt::PopupFocusReason;
        if (watched == m_path && event->type() == QEvent::FocusIn) {
            // The text is being worked on again, so no earlier leaving is pending any more.
            m_pathLeftForCancel = false;
        } else if (watched == m_path && event->type() == QEvent::FocusOut && movesOn) {
            // On its way to キャンセル the row is not checked: a refused folder would put its
            // message before the cancel that drops the row's changes anyway.
            if (QApplication::focusWidget() == m_cancel)
                m_pathLeftForCancel = true;
            else
                CommitPath();
        } else if (watched == m_cancel && event->type() == QEvent::FocusOut && movesOn &&
                   m_pathLeftForCancel) {
            // Cleared before the call, because CommitPath may put the focus on the cancel button
            // again; a flag still set would store and check the path a second time when the user
            // leaves it.
            m_pathLeftForCancel = false;
            CommitPath();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Accepting and rejecting both end here. The flag has to be set before the base class hides the
// dialog, since hiding takes the focus from the path edit and would otherwise store it.
void CCMSDlg::done(int result) {
    m_closing = true;
    QDialog::done(result);
}

// A dialog that was closed can be shown again; its edits must then be stored as before.
void CCMSDlg::showEvent(QShowEvent* event) {
    m_closing = false;
    QDialog::showEvent(event);
}

// Gives -1 when the table has no current row. The handlers test for that before they index m_rows.
int CCMSDlg::Current() const {
    return m_list->currentRow();
}

// Rebuilds the list and m_medias together, so that GetMediaPaperType and FillColorModeControls,
// which search m_medias, see the media of this row. It has to run again whenever the row or its
// path changes.
void CCMSDlg::LoadRipMedias(int row) {
    const hotFolderServerList& rec = m_rows[row];
    const QSignalBlocker block(m_cms);
    m_cms->clear();
    // Entry 0 stands for no colour management; the handlers take any index above 0 as a profile or
    // media in use.
    m_cms->addItem(LoadResString(147));
    for (const iccProfileRec& p : m_profiles->userProfiles)
        m_cms->addItem(p.name);
    for (const iccProfileRec& p : m_profiles->defaultProfiles)
        m_cms->addItem(p.name);
    // The media of another row's server never stand for this row's.
    m_medias.clear();
    const QString path = FromFixed(rec.serverPath);
    const QString file = RipMediaFilePath(path);
    // The tests run from cheap to slow. The server is asked first, because looking for a file on a
    // share whose server is down can block for a long time.
    if (!path.isEmpty() && m_reachable(path) && QFileInfo(file).isFile()) {
        QStringList keys, values;
        ReadRipMediaFile(file, keys, values); // nothing for a file that is not well formed
        m_medias = MediasFromEntries(keys, values);
        for (const mediaRec& m : m_medias)
            m_cms->addItem(m.name);
    }
    // A stored name that is not in the list gives index -1, and the box shows no choice; the
    // record itself is left as it is. CommitPath replaces such a name.
    m_cms->setCurrentIndex(
        m_cms->findText(FromFixed(rec.iccfilename), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Profiles are searched before the media, so a profile wins over a media of the same name and
// leaves `external` at 0.
int CCMSDlg::GetMediaPaperType(const QString& name, int& external) const {
    external = 0;
    for (const IccProfileList* list : {&m_profiles->defaultProfiles, &m_profiles->userProfiles})
        for (const iccProfileRec& p : *list)
            if (p.name == name && p.paperType - 1 != -1)
                return p.paperType - 1; // the store counts paper types from 1
    for (const mediaRec& m : m_medias) {
        if (m.name != name)
            continue;
        // Set as soon as the media is found, whether or not its type is known:
        // FillColorModeControls needs it to offer that media's own modes.
        external = 1;
        // In the order of the paper list: "tracing" in any case gives 3, and a word not listed
        // gives 0, plain paper.
        static const char* const types[] = {"Bond", "Coated", "Glossy", "Tracing", "Film4GA", "Film4CAD"};
        for (int i = 0; i < 6; ++i)
            if (m.mediatype.compare(QLatin1String(types[i]), Qt::CaseInsensitive) == 0)
                return i;
        return 0;
    }
    return -1;
}

// Offers what the row's choice allows and moves colorMode off a mode that is not available. It
// reads isExternalCMS and m_medias, so both must be up to date. For a printing-server media the
// current entries are left to ShowHotFolderRow, which the handlers call next.
void CCMSDlg::FillColorModeControls(int row) {
    hotFolderServerList& rec = m_rows[row];
    const QSignalBlocker b1(m_rgb), b2(m_bw);
    m_rgb->clear();
    m_bw->clear();
    if (rec.isExternalCMS) {
        bool cmyk = false;
        const QString name = FromFixed(rec.iccfilename);
        for (const mediaRec& m : m_medias) {
            if (m.name != name)
                continue;
            for (const modeRec& mode : m.modes) {
                if (mode.colormode == QLatin1String("RGB")) {
                    // The intent number goes along as item data, because the position in this
                    // shortened list says nothing: "Perceptual" as the only mode is entry 0 with
                    // data 1.
                    const int i = IntentIndex(mode.renderintent, kRgbIntents, 5);
                    m_rgb->addItem(m_rgbTexts[i], i);
                } else if (mode.colormode == QLatin1String("Gray")) {
                    const int i = IntentIndex(mode.renderintent, kBwIntents, 2);
                    m_bw->addItem(m_bwTexts[i], i);
                } else if (mode.colormode == QLatin1String("CMYK")) {
                    cmyk = true;
                }
            }
            // Only the first media of that name counts, as in GetMediaPaperType.
            break;
        }
        m_modes[0]->setEnabled(m_rgb->count() > 0);
        m_modes[1]->setEnabled(m_bw->count() > 0);
        m_modes[2]->setEnabled(cmyk);
        // A stored RGB mode gives way to black and white if the media has it, else to CMYK. A
        // media with only "Gray" modes turns 0 into 1.
        if (m_rgb->count() == 0 && rec.colorMode == 0)
            rec.colorMode = m_bw->count() == 0 ? 2 : 1;
        if (m_rgb->count() > 0 && m_bw->count() == 0 && rec.colorMode == 1)
            rec.colorMode = 0;
        // CMYK stored but not offered: RGB is preferred, then black and white.
        if (!cmyk && rec.colorMode == 2) {
            if (m_rgb->count() > 0)
                rec.colorMode = 0;
            else if (m_bw->count() > 0)
                rec.colorMode = 1;
        }
        return;
    }
    for (int i = 0; i < 5; ++i)
        m_rgb->addItem(m_rgbTexts[i], i);
    for (int i = 0; i < 2; ++i)
        m_bw->addItem(m_bwTexts[i], i);
    m_rgb->setCurrentIndex(m_rgb->findData(rec.colorModeColor));
    m_bw->setCurrentIndex(m_bw->findData(rec.colorModeBW));
    m_modes[0]->setEnabled(true);
    m_modes[1]->setEnabled(true);
    m_modes[2]->setEnabled(false); // CMYK only for a printing-server media that defines it
    if (rec.colorMode == 2)
        rec.colorMode = 0;
}

// Takes the texts from the record, not from the controls, so the table shows what was really
// stored.
void CCMSDlg::WriteRowCells(int row) {
    const hotFolderServerList& rec = m_rows[row];
    m_list->item(row, Path)->setText(FromFixed(rec.serverPath));
    m_list->item(row, Alias)->setText(FromFixed(rec.aliasname));
    m_list->item(row, Cms)->setText(FromFixed(rec.iccfilename));
    m_list->item(row, Paper)->setText(GetPaperTypeName(rec.paperType));
}

// Expects the colour lists to be filled for this row already, as it only selects among their
// entries.
void CCMSDlg::ShowHotFolderRow(int row) {
    hotFolderServerList& rec = m_rows[row];
    WriteRowCells(row);
    const QSignalBlocker b1(m_rgb), b2(m_bw), b3(m_stacker);
    // colorMode comes from a stored record and indexes a fixed array of three, so it is tested
    // first.
    if (rec.colorMode >= 0 && rec.colorMode < 3)
        m_modes[rec.colorMode]->setChecked(true);
    // Only the list of the chosen mode can be used, and only when it has entries.
    m_rgb->setEnabled(rec.colorMode == 0 && m_rgb->count() > 0);
    m_bw->setEnabled(rec.colorMode == 1 && m_bw->count() > 0);
    m_ink->setChecked(rec.inkEconomy != 0);
    m_rgb->setCurrentIndex(m_rgb->findData(rec.colorModeColor));
    m_bw->setCurrentIndex(m_bw->findData(rec.colorModeBW));
    // The stored intent may not be among those offered. It is then tried as a position, else the
    // first entry is shown: a stored 3 with two entries shows entry 0. The stored value stays
    // unchanged until the user picks one.
    for (auto [box, stored] : {std::pair{m_rgb, rec.colorModeColor}, std::pair{m_bw, rec.colorModeBW}})
        if (box->count() > 0 && box->currentIndex() < 0)
            box->setCurrentIndex(stored >= 0 && stored < box->count() ? stored : 0);
    if (m_rgb->currentIndex() < 0 && m_bw->currentIndex() < 0)
        rec.colorMode = 2;
    m_stacker->setCurrentIndex(rec.stackerMode);
}

// Couples the OK button to the outcome of the check. The caller says where the focus goes on
// failure: the path edit after selecting a row, the cancel button after leaving the path edit,
// nowhere for a check run in the background.
void CCMSDlg::RunRipCheck(int row, QWidget* focusOnFailure) {
    if (m_ripCheck(m_rows[row])) {
        LoadRipMedias(row);
        m_ok->setEnabled(true);
        m_failedRow = -1;
        StopWatching();
    } else {
        m_ok->setEnabled(false);
        WatchFailedRow(row);
        if (focusOnFailure)
            focusOnFailure->setFocus();
    }
}

// A short text to compare by: "none" without a media list, else its size and time of change in
// milliseconds. A list of 5120 bytes written again with the same size still differs by its time.
QString CCMSDlg::MediaListState(int row) const {
    const QFileInfo list(RipMediaFilePath(FromFixed(m_rows[row].serverPath).trimmed()));
    if (!list.isFile())
        return QStringLiteral("none");
    return QStringLiteral("%1 %2").arg(list.size()).arg(list.lastModified().toMSecsSinceEpoch());
}

void CCMSDlg::WatchFailedRow(int row) {
    m_failedRow = row;
    // Taken before the watch is set up, so that a change in between still shows as a difference at
    // the next recheck.
    m_failedState = MediaListState(row);
    // Created at the first failure and kept, so the signals are connected only once.
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        auto recheck = [this] {
            // A burst of changes (a file being written) is checked once it settled.
            QTimer::singleShot(100, this, &CCMSDlg::RecheckAfterFailure);
        };
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, recheck);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, recheck);
    }
    StopWatching();
    // The hot folder, its CALDERA folder and the media list, as far as they exist: each of them
    // appearing or changing can mend the row.
    const QString folder = FromFixed(m_rows[row].serverPath).trimmed();
    // Paths that do not exist yet cannot be watched. The watch on the hot folder notices a new
    // subfolder, and RecheckAfterFailure then calls this method again to take it in.
    const QString list = RipMediaFilePath(folder);
    for (const QString& path : {folder, QFileInfo(list).path(), list})
        if (!path.isEmpty() && QFileInfo::exists(path))
            m_watcher->addPath(path);
}

// Drops the watched paths but keeps the watcher and m_failedRow, since WatchFailedRow calls this
// in the middle of its work.
void CCMSDlg::StopWatching() {
    if (!m_watcher)
        return;
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    // Qt warns about an empty list, hence the test.
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
}

void CCMSDlg::RecheckAfterFailure() {
    const int row = Current();
    // A delayed call may arrive late: the check may have passed meanwhile, or the user may have
    // selected another row, which had its own check.
    if (m_failedRow < 0 || row != m_failedRow || m_ok->isEnabled())
        return;
    const QString state = MediaListState(row);
    if (state == m_failedState) {
        WatchFailedRow(row); // a folder made since may now be watched
        return;
    }
    // No focus target is given, so a repeated failure does not pull the user out of the control in
    // use.
    RunRipCheck(row, nullptr);
}

void CCMSDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The event comes for losing the activation as well; only gaining it means that the user
    // returns, perhaps after mending the folder.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        RecheckAfterFailure();
}

// The order matters: the media list is loaded before the paper type is looked up in it, and the
// lookup sets isExternalCMS, which FillColorModeControls then reads.
void CCMSDlg::OnRowSelected(int row) {
    hotFolderServerList& rec = m_rows[row];
    RunRipCheck(row, m_path);
    m_path->setText(FromFixed(rec.serverPath));
    m_alias->setText(FromFixed(rec.aliasname));
    // RunRipCheck loads the list only when the check passes; after a failure the box would still
    // hold the entries of the row shown before.
    LoadRipMedias(row);
    // A profile or media determines the paper, so the paper list is locked and the record follows
    // the lookup. Without one the stored paper type stands and can be changed.
    if (m_cms->currentIndex() > 0) {
        m_paper->setEnabled(false);
        rec.paperType = GetMediaPaperType(m_cms->currentText(), rec.isExternalCMS);
    } else {
        m_paper->setEnabled(true);
    }
    m_paper->setCurrentIndex(rec.paperType);
    FillColorModeControls(row);
    ShowHotFolderRow(row);
}

void CCMSDlg::OnCmsChanged(int index) {
    const int row = Current();
    if (row < 0 || index < 0)
        return;
    hotFolderServerList& rec = m_rows[row];
    const QString name = m_cms->itemText(index);
    if (!StoreTextField<TextField::HotFolderProfile>(rec.iccfilename, name)) {
        // A cut name would name no profile or media at all: the row keeps its choice.
        AppMessageBoxId(169, MB_OK | MB_ICONERROR, name,
                        QString::number(TextFieldBytes(TextField::HotFolderProfile)));
        const QSignalBlocker blocker(m_cms);
        m_cms->setCurrentIndex(
            m_cms->findText(FromFixed(rec.iccfilename), Qt::MatchExactly | Qt::MatchCaseSensitive));
        return;
    }
    // For entry 0 the name field holds that entry's own text, so findText finds it again later;
    // iccUsage is what tells that no profile is used.
    rec.iccUsage = index > 0 ? 1 : 0;
    if (index > 0) {
        m_paper->setEnabled(false);
        rec.paperType = GetMediaPaperType(m_cms->itemText(index), rec.isExternalCMS);
        m_paper->setCurrentIndex(rec.paperType);
    } else {
        m_paper->setEnabled(true);
        // Without this the colour lists would go on showing only the modes of the media chosen
        // before.
        rec.isExternalCMS = 0;
    }
    FillColorModeControls(row);
    ShowHotFolderRow(row);
}

// Stores the path first, since LoadRipMedias reads it from the record, and checks the server last,
// when the row is complete.
void CCMSDlg::CommitPath() {
    const int row = Current();
    if (row < 0)
        return;
    hotFolderServerList& rec = m_rows[row];
    const QString path = m_path->text().trimmed();
    StoreTextField<TextField::HotFolderPath>(rec.serverPath, path); // the edit takes no more
    LoadRipMedias(row);                                             // the list of the new path's server
    if (!path.isEmpty()) {
        // No entry matches the stored name, as in a row that had no path until now, or one whose
        // media is unknown to the new server. The row starts again with no colour management and
        // plain paper.
        if (m_cms->currentIndex() < 0) {
            StoreTextField<TextField::HotFolderProfile>(rec.iccfilename, m_cms->itemText(0));
            rec.paperType = 0;
            m_cms->setCurrentIndex(0);
            m_paper->setCurrentIndex(0);
        }
    } else {
        std::memset(rec.iccfilename, 0, sizeof rec.iccfilename);
        rec.paperType = -1;
    }
    rec.iccUsage = m_cms->currentIndex() > 0 ? 1 : 0;
    ShowHotFolderRow(row);
    // On failure the focus goes to the cancel button with m_pathLeftForCancel off, so moving on
    // from there does not repeat the check.
    RunRipCheck(row, m_cancel);
}

bool CCMSDlg::AliasTaken(const QString& alias, int row) const {
    if (alias.isEmpty())
        return false; // an empty alias may repeat
    // Compared as stored: two aliases that read back alike would name one folder.
    const QString stored = StoredTextForm(TextField::HotFolderAlias, alias);
    // The row itself is left out, or storing an unchanged alias would be refused.
    for (int n = 0; n < kRows; ++n)
        if (n != row && ReadTextField<TextField::HotFolderAlias>(m_rows[n].aliasname) == stored)
            return true;
    return false;
}

void CCMSDlg::CommitAlias() {
    const int row = Current();
    if (row < 0)
        return;
    const QString alias = m_alias->text().trimmed();
    // The record keeps its old alias and the edit its new text, so the user can correct it on
    // return.
    if (AliasTaken(alias, row)) {
        AppMessageBoxId(168, MB_OK | MB_ICONINFORMATION);
        m_alias->setFocus();
        return;
    }
    StoreTextField<TextField::HotFolderAlias>(m_rows[row].aliasname, alias); // the edit takes no more
    ShowHotFolderRow(row);
}

// Enter stores both edits and is not handed to QDialog, which could press a default button; the
// other keys, Escape among them, keep their usual effect. The server check is not run here, as it
// belongs to CommitPath.
void CCMSDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    const int row = Current();
    if (row < 0)
        return;
    // Tested before anything is stored: with an alias already taken, the path is not stored
    // either.
    if (AliasTaken(m_alias->text().trimmed(), row)) {
        m_alias->setText(FromFixed(m_rows[row].aliasname)); // the change is undone
        return;
    }
    StoreTextField<TextField::HotFolderPath>(m_rows[row].serverPath, m_path->text().trimmed());
    StoreTextField<TextField::HotFolderAlias>(m_rows[row].aliasname, m_alias->text().trimmed());
    m_list->scrollToItem(m_list->item(row, Number));
    LoadRipMedias(row);
    ShowHotFolderRow(row);
}

void CCMSDlg::OnOk() {
    // A row counts as unused when its path is empty or blank. Alias, profile and paper type are
    // cleared with it, so that none of them is handed on without a folder.
    for (hotFolderServerList& rec : m_rows) {
        if (!FromFixed(rec.serverPath).trimmed().isEmpty())
            continue;
        std::memset(rec.serverPath, 0, sizeof rec.serverPath);
        std::memset(rec.aliasname, 0, sizeof rec.aliasname);
        std::memset(rec.iccfilename, 0, sizeof rec.iccfilename);
        rec.paperType = -1;
    }
    // Hiding the dialog takes the focus from the edits; that is no request to commit them.
    m_path->blockSignals(true);
    m_alias->blockSignals(true);
    accept();
}
