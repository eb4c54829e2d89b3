/*
 * Runs the program's save dialog, with the decisions about names, extensions and overwriting in
 * one class and the widgets in another. A filter change goes through OnFilterSelected to
 * OnTypeChange, which swaps the extension and the note. A press on Save goes through accept to
 * OnFileOk, and an accepted result gives the selected path and closes the dialog. Both ways share
 * the checks' default extension, which follows the last type chosen or corrected to.
 */
#include "app/SaveDialogHooks.h"

#include "base/FileNames.h"
#include "platform/DialogFolders.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

// Every save dialog of page files remembers its folder as one kind.
const QString kSaveDialogKind = QStringLiteral("save");

struct TypeEntry {
    const char* extension;
    int note;
};
// The order must match the dialog's filters, because TypeExtension indexes these tables by filter
// position.
constexpr TypeEntry kFourTypes[] = {{"tif", 1004}, {"pdf", 1005}, {"jpg", 1007}, {"kvd", 1006}};
constexpr TypeEntry kThreeTypes[] = {{"tif", 1004}, {"pdf", 1005}, {"kvd", 1006}};

// Name without its folder.
QString FileNameOf(const QString& path) {
    // Without a separator both searches give -1, so the whole path is returned.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}

// Splits a name into base name and extension (with its dot, from the last dot).
void SplitName(const QString& path, QString& base, QString& extension) {
    const QString name = FileNameOf(path);
    // "a.b.tif" splits into "a.b" and ".tif"; ".tif" has an empty base.
    const qsizetype dot = name.lastIndexOf(u'.');
    base = dot < 0 ? name : name.left(dot);
    extension = dot < 0 ? QString() : name.mid(dot);
}

QString WithoutLeadingDots(QString text) {
    while (text.startsWith(u'.'))
        text.remove(0, 1);
    return text;
}

} // namespace

CSaveDialogChecks::CSaveDialogChecks(SaveHookKind kind, const QString& defaultExtension,
                                     const QStringList& extensionList)
    : m_kind(kind), m_defaultExtension(defaultExtension), m_extensionList(extensionList) {}

int CSaveDialogChecks::NoteForExtension(const QString& extension) {
    // The four-type table also holds each of the three types, so it serves both kinds.
    for (const TypeEntry& t : kFourTypes)
        if (extension == QLatin1String(t.extension))
            return t.note;
    return 0;
}

QString CSaveDialogChecks::TypeExtension(int filterIndex) const {
    // The index counts from 1, and its meaning depends on the kind: 3 is "jpg" here but "kvd" in
    // the three-type table. Out of range gives an empty string.
    if (m_kind == SaveHookKind::FourType)
        return filterIndex >= 1 && filterIndex <= 4 ? QLatin1String(kFourTypes[filterIndex - 1].extension)
                                                    : QString();
    return filterIndex >= 1 && filterIndex <= 3 ? QLatin1String(kThreeTypes[filterIndex - 1].extension)
                                                : QString();
}

CSaveDialogChecks::TypeChange CSaveDialogChecks::OnTypeChange(int filterIndex, const QString& typedName) {
    TypeChange change;
    change.name = typedName;
    const QString extension = TypeExtension(filterIndex);
    if (extension.isEmpty())
        return change; // unknown entry: nothing changes, the note is cleared
    change.known = true;
    change.note = NoteForExtension(extension);
    QString base, oldExtension;
    SplitName(typedName, base, oldExtension);
    // "scan.tif" with the second filter becomes "scan.pdf". With an empty base the text stays as
    // typed, so no bare ".pdf" appears.
    if (!base.isEmpty())
        change.name = base + u'.' + extension;
    // Kept for OnFileOk, which without an extension list compares the typed extension with this
    // one.
    m_defaultExtension = extension;
    return change;
}

CSaveDialogChecks::FileOk CSaveDialogChecks::OnFileOk(const QString& typedName, const QString& fullPath,
                                                      int filterIndex) {
    FileOk result;
    result.name = typedName;
    result.path = fullPath;
    // A refusal here returns with accept still false and the name unchanged, so the dialog stays
    // open with the user's text.
    if (!IsCleanFileName(typedName)) {
        AppMessageBoxId(1001, MB_OK);
        return result;
    }
    const qsizetype slash = fullPath.lastIndexOf(u'/');
    // The slash stays on the folder part, so a corrected name can be appended directly.
    const QString folderPart = slash < 0 ? QString() : fullPath.left(slash + 1);
    QString base, extension;
    SplitName(typedName, base, extension);
    if (!IsNotReservedDeviceName(typedName)) {
        AppMessageBoxId(1002, MB_OK);
        return result;
    }
    const QString typed = WithoutLeadingDots(extension);
    bool match = false;
    if (!typed.isEmpty()) {
        // With a list, each listed extension passes whichever filter is chosen; without one, only
        // the current default does. Both comparisons respect case, so "TIF" does not match "tif".
        if (!m_extensionList.isEmpty())
            match = m_extensionList.contains(typed, Qt::CaseSensitive);
        else
            match = typed == WithoutLeadingDots(m_defaultExtension);
    }
    if (!match) {
        // The extension of the chosen type replaces a wrong one or is added to a name without one.
        QString use;
        if (!m_extensionList.isEmpty())
            use = filterIndex >= 1 && filterIndex <= m_extensionList.size()
                      ? m_extensionList.at(filterIndex - 1)
                      : m_defaultExtension;
        else
            use = WithoutLeadingDots(m_defaultExtension);
        // With "tif" in use, "scan.doc" becomes "scan.tif" and is returned unaccepted, while
        // "scan" or "scan." becomes "scan.tif" and goes on to the overwrite test.
        result.name = base + u'.' + use;
        result.path = folderPart + result.name;
        m_defaultExtension = use;
        // A wrong extension was typed on purpose: the corrected name is shown for another Save.
        // A name without one only lacked it: the same Save goes on with the added extension.
        if (!typed.isEmpty())
            return result;
    }
    // Tested on the corrected path, so a file that matches only after the extension was added is
    // also asked about.
    if (QFileInfo::exists(result.path)) {
        const int answer = AppMessageBox(result.path + LoadResString(1003), MB_YESNO | MB_DEFBUTTON2);
        result.accept = answer == IDYES;
    } else {
        result.accept = true;
    }
    return result;
}

// ---- the dialog ----

CSaveFileDialog::CSaveFileDialog(QWidget* parent, SaveHookKind kind, const QStringList& nameFilters,
                                 const QString& defaultExtension, const QString& initialPath, bool withNote,
                                 const QStringList& extensionList)
    : QFileDialog(parent), m_checks(kind, defaultExtension, extensionList) {
    // The note's place in the grid layout and the lookup of the name box both rely on Qt's own
    // widgets, which a native dialog does not offer.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::DontConfirmOverwrite, true); // the checks ask themselves
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters(nameFilters);
    // A bare name (or nothing) is proposed in the folder last used for saving, never in the
    // folder the program happens to run in.
    const QFileInfo initial(initialPath);
    if (initialPath.isEmpty()) {
        setDirectory(CDialogFolders::StartFolder(kSaveDialogKind));
    } else if (initial.isDir()) {
        setDirectory(initialPath);
    } else if (initial.isRelative()) {
        setDirectory(CDialogFolders::StartFolder(kSaveDialogKind));
        selectFile(initialPath);
    } else {
        setDirectory(initial.absolutePath());
        selectFile(initial.fileName());
    }
    if (withNote) {
        m_note = new QLabel(this);
        m_note->setObjectName(QStringLiteral("note1075"));
        m_note->setWordWrap(true);
        // The note takes a new bottom row across the full width.
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addWidget(m_note, grid->rowCount(), 0, 1, grid->columnCount());
        ShowNote(m_checks.InitialNote());
    }
    connect(this, &QFileDialog::filterSelected, this, &CSaveFileDialog::OnFilterSelected);
}

QLineEdit* CSaveFileDialog::NameEdit() const {
    // Looks the box up by the object name Qt gives it; the callers treat a null result as an empty
    // name.
    return findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

int CSaveFileDialog::CurrentFilterIndex() const {
    // An unmatched filter gives -1 + 1 = 0, which the checks treat as no valid entry.
    return nameFilters().indexOf(selectedNameFilter()) + 1;
}

void CSaveFileDialog::ShowNote(int id) {
    if (m_note)
        m_note->setText(id ? LoadResString(id) : QString());
}

void CSaveFileDialog::OnFilterSelected(const QString& filter) {
    QLineEdit* edit = NameEdit();
    const QString typed = edit ? edit->text() : QString();
    const CSaveDialogChecks::TypeChange change =
        m_checks.OnTypeChange(nameFilters().indexOf(filter) + 1, typed);
    // An unknown filter leaves the typed name alone, but its note of 0 still clears the label.
    if (change.known && edit)
        edit->setText(change.name);
    ShowNote(change.note);
}

void CSaveFileDialog::accept() {
    QLineEdit* edit = NameEdit();
    const QString typed = edit ? edit->text() : QString();
    // A folder name typed or chosen in the list opens that folder, as in any save dialog.
    const QString candidate = QDir(directory()).absoluteFilePath(typed);
    if (!typed.isEmpty() && QFileInfo(candidate).isDir()) {
        QFileDialog::accept();
        return;
    }
    const CSaveDialogChecks::FileOk ok = m_checks.OnFileOk(typed, candidate, CurrentFilterIndex());
    if (!ok.accept) {
        // Only a corrected extension changes the name, so after other refusals the box keeps its
        // text and cursor.
        if (edit && ok.name != typed)
            edit->setText(ok.name);
        return;
    }
    // Stored before the dialog closes, so that code reacting to the accepted signal can already
    // read SelectedPath.
    m_selectedPath = ok.path;
    CDialogFolders::Remember(kSaveDialogKind, ok.path);
    // QFileDialog::accept is bypassed because it would judge the text in the name box again, which
    // may still lack the extension added to ok.path.
    QDialog::accept();
}
