/*
 * Manages colour profiles as pairs of files, the profile and its ".info" description, shown in a
 * table with the default profiles first and the user's after them. That order ties a table row to
 * its record: a user record's index is the row less the number of defaults, so adding and deleting
 * must change table and m_user alike. Selecting a row loads the two edits; leaving them commits
 * the name by renaming files and the comment by rewriting the description. Each operation touches
 * the disk first or checks it, and OnClose finally hands m_user to the store.
 */
#include "output/CProfileDlg.h"

#include "base/AppPaths.h"
#include "base/FileNames.h"
#include "base/RecordTextFields.h"
#include "base/SizeUnits.h"
#include "controls/CByteLengthValidator.h"
#include "output/OutputDialogWidgets.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {
// The first four follow the order of the header strings 148 to 151. Kind is a hidden column with
// "1" for a user profile and "0" for a default one.
enum Column { Name = 0, Paper = 1, Created = 2, Comment = 3, Kind = 4 };
constexpr int kNameLimit = 63;
constexpr int kCommentLimit = 127;

// Appends to the full file name instead of replacing the suffix: "a.icc" has its description in
// "a.icc.info".
QString InfoPath(const QString& profilePath) {
    return profilePath + QStringLiteral(".info");
}

// The description file: paper type, creation time, then the comment.
void WriteDescription(const iccProfileRec& rec) {
    QFile file(InfoPath(rec.path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return; // the list keeps the comment; the file stays as it was
    file.write(IccProfileDescriptionText(rec));
}
} // namespace

CProfileDlg::CProfileDlg(tagIccProfileStore& store, const std::vector<hotFolderServerList>& hotFolders,
                         QWidget* parent)
    : QDialog(parent), m_store(store), m_hotFolders(hotFolders) {
    setWindowTitle(QStringLiteral("カラープロファイル管理"));
    // reject() does nothing in this class, so a close button in the title bar would have no
    // effect.
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    const auto snapshot = store.Snapshot();
    m_default = snapshot->defaultProfiles;
    m_user = snapshot->userProfiles;

    auto* group = new QGroupBox(QStringLiteral("カラープロファイル一覧"), this);
    m_list = new QTableWidget(0, 5, group);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAlternatingRowColors(true);
    m_list->setStyleSheet(
        QStringLiteral("QTableWidget { background: white; alternate-background-color: #E5E8EF; }"));
    m_list->verticalHeader()->hide();
    m_list->setHorizontalHeaderLabels({LoadResString(148), LoadResString(149), LoadResString(150),
                                       LoadResString(151), QStringLiteral(" ")});
    const QFontMetrics metrics(font());
    const int extra[4] = {30, 20, 40, 200};
    for (int c = 0; c < 4; ++c)
        m_list->setColumnWidth(c, metrics.horizontalAdvance(LoadResString(148 + c)) + extra[c]);
    m_list->setColumnHidden(Kind, true);
    auto* groupLayout = new QGridLayout(group);
    groupLayout->addWidget(m_list);

    m_name = new QLineEdit(this);
    m_name->setMaxLength(kNameLimit);
    // Hot folders refer to a profile by its name: it must fit their field whole.
    CByteLengthValidator::Apply(m_name, TextFieldBytes(TextField::HotFolderProfile));
    m_comment = new QPlainTextEdit(this);
    m_comment->installEventFilter(this);
    // Cuts a longer text, so a paste of 130 characters keeps the first 127. The blocker stops
    // setPlainText from entering this handler again, and the cursor is moved because setPlainText
    // puts it at the start.
    connect(m_comment, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_comment->toPlainText();
        if (text.size() > kCommentLimit) {
            const QSignalBlocker block(m_comment);
            m_comment->setPlainText(text.left(kCommentLimit));
            m_comment->moveCursor(QTextCursor::End);
        }
    });
    m_delete = new QPushButton(QStringLiteral("削除"), this);
    m_copy = new QPushButton(QStringLiteral("複製"), this);
    m_close = new QPushButton(QStringLiteral("閉じる"), this);
    // A push button in a dialog is auto-default unless told otherwise and would take Enter, which
    // here commits the edits.
    for (QPushButton* b : {m_delete, m_copy, m_close})
        b->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(group, 0, 0, 1, 3);
    layout->addWidget(new QLabel(QStringLiteral("プロファイル名称"), this), 1, 0);
    layout->addWidget(m_name, 1, 1, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("コメント"), this), 2, 0);
    layout->addWidget(m_comment, 2, 1, 1, 2);
    layout->addWidget(m_delete, 3, 0);
    layout->addWidget(m_copy, 3, 1);
    layout->addWidget(m_close, 3, 2);

    // Defaults must come before user profiles: SelectedUserIndex and OnCopy work out the record
    // from the row number.
    for (const iccProfileRec& rec : m_default)
        AddRow(rec, false);
    for (const iccProfileRec& rec : m_user)
        AddRow(rec, true);

    connect(m_list, &QTableWidget::itemSelectionChanged, this, &CProfileDlg::OnSelectionChanged);
    connect(m_name, &QLineEdit::editingFinished, this, &CProfileDlg::CommitName);
    connect(m_copy, &QPushButton::clicked, this, &CProfileDlg::OnCopy);
    connect(m_delete, &QPushButton::clicked, this, &CProfileDlg::OnDelete);
    connect(m_close, &QPushButton::clicked, this, &CProfileDlg::OnClose);
    OnSelectionChanged();
    if (m_list->rowCount() > 0) {
        m_list->selectRow(0);
        m_list->setFocus();
    }
}

void CProfileDlg::AddRow(const iccProfileRec& rec, bool user) {
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    m_list->setItem(row, Name, ReadOnlyCell(rec.name));
    m_list->setItem(row, Paper, ReadOnlyCell(GetPaperTypeName(rec.paperType - 1)));
    m_list->setItem(row, Created, ReadOnlyCell(rec.created));
    m_list->setItem(row, Comment, ReadOnlyCell(rec.comment));
    m_list->setItem(row, Kind, ReadOnlyCell(user ? QStringLiteral("1") : QStringLiteral("0")));
}

// With 3 default profiles, row 4 gives user index 1 and row 2 gives -1. The isSelected test is
// needed because a table can keep a current cell after its selection is gone.
int CProfileDlg::SelectedUserIndex() const {
    const int row = m_list->currentRow();
    if (row < 0 || !m_list->item(row, 0)->isSelected())
        return -1;
    const int index = row - static_cast<int>(m_default.size());
    return index >= 0 && index < static_cast<int>(m_user.size()) ? index : -1;
}

// Works from the table alone, not from the records, so it may run while a row has been removed but
// its record has not. A default profile leaves only the copy button enabled.
void CProfileDlg::OnSelectionChanged() {
    const QList<QTableWidgetItem*> selected = m_list->selectedItems();
    const int row = selected.isEmpty() ? -1 : selected.first()->row();
    if (row < 0) {
        m_name->clear();
        m_comment->clear();
        for (QWidget* w : std::initializer_list<QWidget*>{m_name, m_comment, m_delete, m_copy})
            w->setEnabled(false);
        return;
    }
    m_name->setText(m_list->item(row, Name)->text());
    m_comment->setPlainText(m_list->item(row, Comment)->text());
    const bool user = m_list->item(row, Kind)->text() == QLatin1String("1");
    m_name->setEnabled(user);
    m_comment->setEnabled(user);
    m_delete->setEnabled(user);
    m_copy->setEnabled(true);
}

// Looks at the hot-folder rows copied when the dialog was built; later changes to the caller's
// list are not seen.
bool CProfileDlg::InUse(const QString& name) const {
    for (const hotFolderServerList& rec : m_hotFolders)
        if (NamesProfile(rec, name))
            return true;
    return false;
}

// Compares exactly, case included. exceptRow leaves out the row being renamed; -1 leaves out none.
bool CProfileDlg::NameListed(const QString& name, int exceptRow) const {
    for (int r = 0; r < m_list->rowCount(); ++r)
        if (r != exceptRow && m_list->item(r, Name)->text() == name)
            return true;
    return false;
}

// Runs all checks before it touches the disk, and updates record and list only after the files
// have moved. An unchanged name returns early, so merely leaving the edit of a profile in use
// shows no message. A refusal keeps the typed text and returns the focus to it.
void CProfileDlg::CommitName() {
    const int index = SelectedUserIndex();
    if (index < 0)
        return;
    const int row = m_list->currentRow();
    if (m_name->text() == m_list->item(row, Name)->text())
        return;
    auto refuse = [this](int id, const QString& arg = QString()) {
        AppMessageBoxId(id, MB_OK | MB_ICONINFORMATION, arg);
        m_name->setFocus();
    };
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        return refuse(152);
    // A name is one file name: a folder part would move the profile out of its folder.
    if (!IsValidFileName(name) || name.contains(u'/') || name.contains(u'\\'))
        return refuse(153);
    iccProfileRec& rec = m_user[index];
    const QFileInfo old(rec.path);
    // Keeps folder and suffix: "/p/a.icc" renamed to "b" becomes "/p/b.icc".
    const QString newPath =
        old.absolutePath() + u'/' + name + (old.suffix().isEmpty() ? QString() : u'.' + old.suffix());
    // A name shown in the list, or a file already on disk, is never replaced.
    if (NameListed(name, row) ||
        (newPath != rec.path && (QFileInfo::exists(newPath) || QFileInfo::exists(InfoPath(newPath)))))
        return refuse(154);
    if (InUse(rec.name))
        return refuse(156);
    if (newPath != rec.path) {
        // The description file follows the profile only once the profile has moved; when it
        // cannot follow, the profile moves back, so disk and list stay in step.
        if (!QFile::rename(rec.path, newPath))
            return refuse(159, old.absolutePath());
        if (QFileInfo::exists(InfoPath(rec.path)) && !QFile::rename(InfoPath(rec.path), InfoPath(newPath))) {
            QFile::rename(newPath, rec.path);
            return refuse(159, old.absolutePath());
        }
    }
    rec.path = newPath;
    rec.name = name;
    m_list->item(row, Name)->setText(name);
    m_name->setText(name);
}

// Default profiles and an empty selection give index -1 and are left alone, so this can be called
// on any focus loss.
void CProfileDlg::CommitComment() {
    const int index = SelectedUserIndex();
    if (index < 0)
        return;
    const QString comment = m_comment->toPlainText().trimmed();
    m_list->item(m_list->currentRow(), Comment)->setText(comment);
    // The record must hold the new comment first, because the description is written from the
    // record.
    m_user[index].comment = comment;
    WriteDescription(m_user[index]);
}

void CProfileDlg::OnCopy() {
    const int row = m_list->currentRow();
    if (row < 0 || !m_list->item(row, 0)->isSelected())
        return;
    const int defaults = static_cast<int>(m_default.size());
    const iccProfileRec source = row < defaults ? m_default[row] : m_user[row - defaults];
    // The ending is added once: "A" gives "A-Copy", while "A-Copy" keeps its name and is refused
    // below as already listed.
    QString name =
        source.name.endsWith(QLatin1String("-Copy")) ? source.name : source.name + QStringLiteral("-Copy");
    // Cut by characters, then by bytes, so that a hot folder's profile field can hold the whole
    // name.
    name = CutToBytes(name.left(kNameLimit), TextFieldBytes(TextField::HotFolderProfile));
    const QString folder = GetUserProfilesFolder();
    const QString path = folder + u'/' + name + QStringLiteral(".icc");
    if (NameListed(name, -1) || QFileInfo::exists(path) || QFileInfo::exists(InfoPath(path))) {
        AppMessageBoxId(154, MB_OK | MB_ICONINFORMATION);
        return;
    }
    MakeSureDirectoryPathExists(folder + u'/');
    if (!QFile::copy(source.path, path)) {
        AppMessageBoxId(158, MB_OK | MB_ICONINFORMATION, QDir::toNativeSeparators(folder));
        return;
    }
    // The description is required here: if it is missing or cannot be copied, the new profile file
    // is removed again, so no half copy stays behind.
    if (!QFile::copy(InfoPath(source.path), InfoPath(path))) {
        QFile::remove(path);
        AppMessageBoxId(158, MB_OK | MB_ICONINFORMATION, QDir::toNativeSeparators(folder));
        return;
    }
    // Paper type, creation time and comment carry over from the source; only name and path differ.
    iccProfileRec rec = source;
    rec.name = name;
    rec.path = path;
    m_user.push_back(rec);
    AddRow(rec, true);
    const int added = m_list->rowCount() - 1;
    // The new row must be current as well as selected, since SelectedUserIndex tests both.
    m_list->setCurrentCell(added, Name);
    m_list->selectRow(added);
    m_list->scrollToItem(m_list->item(added, Name));
}

void CProfileDlg::OnDelete() {
    const int index = SelectedUserIndex();
    if (index < 0)
        return;
    const iccProfileRec rec = m_user[index];
    if (InUse(rec.name)) {
        AppMessageBoxId(156, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The second button, No, is the default, so a hasty Enter does not delete.
    if (AppMessageBoxId(155, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    const QString folder = QDir::toNativeSeparators(GetUserProfilesFolder());
    if (!QFile::remove(rec.path)) {
        AppMessageBoxId(157, MB_OK | MB_ICONINFORMATION, folder);
        return;
    }
    if (QFileInfo::exists(InfoPath(rec.path)) && !QFile::remove(InfoPath(rec.path))) {
        AppMessageBoxId(157, MB_OK | MB_ICONINFORMATION, folder);
        return;
    }
    // index was worked out before this call, which moves the current row. Table and m_user lose
    // the same entry, so the row arithmetic still holds.
    m_list->removeRow(m_list->currentRow());
    m_user.erase(m_user.begin() + index);
}

void CProfileDlg::OnClose() {
    m_store.ReplaceUserProfiles(m_user);
    // Hiding the dialog takes the focus from the edits; that is no request to commit them.
    m_name->blockSignals(true);
    m_comment->removeEventFilter(this);
    accept();
}

// Enter commits both edits whichever has the focus, and Escape is swallowed before QDialog can act
// on it.
void CProfileDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        CommitName();
        CommitComment();
        return;
    }
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

// QPlainTextEdit has no editingFinished signal, so losing the focus stands in for it. The event
// still goes on to the base class.
bool CProfileDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_comment && event->type() == QEvent::FocusOut)
        CommitComment();
    return QDialog::eventFilter(watched, event);
}
