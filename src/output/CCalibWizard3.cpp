/*
 * Puts the finished calibration profile into the user's profile list, as files on disk and as a
 * record in the store. The constructor fills the name list from the store, and choosing a listed
 * name loads that record's comment and paper type into the fields. Finish runs through
 * OnWizardFinish, which checks the input first, then writes the files, and updates the store only
 * once both files are in place. A refusal shows a message and keeps the wizard on the page. The
 * profile itself is read from the path held by the sheet, so that path has to be set before
 * Finish.
 */
#include "output/CCalibWizard3.h"

#include "base/AppPaths.h"
#include "base/FileNames.h"
#include "base/RecordTextFields.h"
#include "controls/CByteLengthValidator.h"
#include "output/CCalibWizardSheet.h"
#include "platform/AtomicFileWriter.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CCalibWizard3::CCalibWizard3(CCalibWizardSheet* sheet) : QWizardPage(sheet), m_sheet(sheet) {
    setTitle(QStringLiteral("キャリブレーションウィザード  3 / 3"));
    m_intro = new QLabel(QStringLiteral("\n キャリブレーション結果をカラープロファイルとして保存します。\n\n "
                                        "「カラープロファイル名」と「用紙種類」を指定して、\n "
                                        "「完了」ボタンを押下してください。\n"),
                         this);
    m_intro->setObjectName(QStringLiteral("static1075"));
    m_intro->setWordWrap(true);
    m_name = new QComboBox(this);
    m_name->setObjectName(QStringLiteral("combo1077"));
    m_name->setEditable(true);
    // Typing a new name must not add it to the list: the entries stand for stored profiles only.
    m_name->setInsertPolicy(QComboBox::NoInsert);
    m_paper = new QComboBox(this);
    m_paper->setObjectName(QStringLiteral("combo1078"));
    // The order matters: the sheet's paperType is the index in this list, and a stored record
    // holds the index plus one.
    m_paper->addItems({QStringLiteral("普通紙"), QStringLiteral("マットコート紙"), QStringLiteral("光沢紙")});
    m_paper->setCurrentIndex(-1);
    m_comment = new QPlainTextEdit(this);
    m_comment->setObjectName(QStringLiteral("edit1067"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("カラープロファイル名"), m_name);
    form->addRow(QStringLiteral("用紙種類"), m_paper);
    form->addRow(QStringLiteral("コメント"), m_comment);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_intro);
    layout->addLayout(form);

    for (const iccProfileRec& rec : sheet->Store().UserProfiles())
        m_name->addItem(rec.name);
    // The first item added to an empty combo box becomes current by itself, so the choice is
    // cleared again. This happens before the signal is connected, so filling the list does not run
    // OnNameChosen.
    m_name->setCurrentIndex(-1);
    m_name->lineEdit()->setMaxLength(kNameLimit);
    // Hot folders refer to a profile by its name: it must fit their field whole.
    CByteLengthValidator::Apply(m_name->lineEdit(), TextFieldBytes(TextField::HotFolderProfile));
    // Setting the shortened text raises textChanged again; that second pass finds exactly the
    // limit and stops. For example, 130 pasted characters become 127. The cursor is moved because
    // setPlainText puts it back at the start.
    connect(m_comment, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_comment->toPlainText();
        if (text.size() > kCommentLimit) {
            m_comment->setPlainText(text.left(kCommentLimit));
            m_comment->moveCursor(QTextCursor::End);
        }
    });
    connect(m_name, &QComboBox::currentIndexChanged, this, [this](int) { OnNameChosen(); });
}

void CCalibWizard3::initializePage() {
    m_sheet->SetNavigation(true, true);
    // Preselects the paper chosen on page 1. The sheet's initial -1, or an index beyond the list,
    // leaves the box empty, and Finish then asks for a choice.
    m_paper->setCurrentIndex(
        m_sheet->paperType >= 0 && m_sheet->paperType < m_paper->count() ? m_sheet->paperType : -1);
}

// Takes the text of the chosen entry, or the typed text when no entry is current. A name with no
// stored record leaves the comment and the paper as they are.
void CCalibWizard3::OnNameChosen() {
    const QString name =
        (m_name->currentIndex() >= 0 ? m_name->itemText(m_name->currentIndex()) : m_name->currentText())
            .trimmed();
    for (const iccProfileRec& rec : m_sheet->Store().UserProfiles()) {
        if (rec.name == name) {
            m_comment->setPlainText(rec.comment);
            // Records count papers from 1: a stored 2 selects index 1, and anything outside 1 to 3
            // clears the choice.
            m_paper->setCurrentIndex(rec.paperType >= 1 && rec.paperType <= 3 ? rec.paperType - 1 : -1);
            return;
        }
    }
}

bool CCalibWizard3::WriteProfileFiles(const iccProfileRec& rec) {
    QFile source(m_sheet->profilePath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray profile = source.readAll();
    // readAll has no error result of its own, so a read that broke off shows only as a size that
    // differs from the file's.
    if (profile.size() != source.size())
        return false;
    CAtomicFileWriter icc(rec.path);
    CAtomicFileWriter info(rec.path + QStringLiteral(".info"));
    // Both files are written completely before the first Commit, so a failed open or write returns
    // before either one takes its final name.
    if (!icc.Open() || !icc.Write(profile) || !info.Open() || !info.Write(IccProfileDescriptionText(rec)))
        return false;
    if (!icc.Commit())
        return false;
    if (!info.Commit()) {
        QFile::remove(rec.path); // a profile without its description would show no paper type
        return false;
    }
    return true;
}

bool CCalibWizard3::OnWizardFinish() {
    const QString name = m_name->currentText().trimmed();
    if (name.isEmpty()) {
        AppMessageBoxId(178, MB_OK | MB_ICONERROR);
        return false;
    }
    if (m_paper->currentIndex() < 0) {
        AppMessageBoxId(177, MB_OK | MB_ICONERROR);
        return false;
    }
    // A profile name is a file name, never a path: "/" is refused as every other forbidden
    // character is.
    if (!IsValidFileName(name) || !IsCleanFileName(name)) {
        AppMessageBoxId(179, MB_OK | MB_ICONERROR);
        return false;
    }
    // The name checks below all work on this one snapshot, so the default and the user lists
    // belong together.
    const auto lists = m_sheet->Store().Snapshot();
    for (const iccProfileRec& rec : lists->defaultProfiles) {
        if (rec.name == name) {
            AppMessageBoxId(180, MB_OK | MB_ICONERROR);
            return false;
        }
    }
    int replaced = -1;
    for (size_t i = 0; i < lists->userProfiles.size(); ++i)
        if (lists->userProfiles[i].name == name)
            replaced = static_cast<int>(i); // the last of that name
    if (replaced >= 0) {
        // No is the default button, so a plain Enter does not overwrite a profile.
        if (AppMessageBoxId(181, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return false;
        // A profile that a hot folder refers to may not be replaced, even after the user has
        // agreed to it.
        for (const hotFolderServerList& row : m_sheet->HotFolders()) {
            if (NamesProfile(row, name)) {
                AppMessageBoxId(183, MB_OK | MB_ICONERROR);
                return false;
            }
        }
    }

    iccProfileRec rec;
    rec.comment = m_comment->toPlainText();
    rec.paperType = m_paper->currentIndex() + 1;
    rec.name = name;
    const QString folder = GetUserProfilesFolder();
    // A name such as "Gloss A" gives "Gloss A.icc" in the user folder, with "Gloss A.icc.info"
    // beside it.
    rec.path = folder + u'/' + name + QStringLiteral(".icc");
    const QDateTime now = QDateTime::currentDateTime();
    rec.created = QString::asprintf("%04d/%02d/%02d %02d:%02d", now.date().year(), now.date().month(),
                                    now.date().day(), now.time().hour(), now.time().minute());
    MakeSureDirectoryPathExists(folder + u'/');
    if (!WriteProfileFiles(rec)) {
        AppMessageBoxId(182, MB_OK | MB_ICONERROR, folder);
        return false;
    }
    // The list is fetched afresh, while the index comes from the earlier snapshot. The entry is
    // erased only if that index is still in range and still carries the name. The new record goes
    // to the end, so a replaced profile changes its place in the list.
    IccProfileList users = m_sheet->Store().UserProfiles();
    if (replaced >= 0 && replaced < static_cast<int>(users.size()) &&
        users[static_cast<size_t>(replaced)].name == name)
        users.erase(users.begin() + replaced);
    users.push_back(rec);
    m_sheet->Store().ReplaceUserProfiles(std::move(users));
    return true;
}

bool CCalibWizard3::OnQueryCancel() {
    return AppMessageBoxId(170, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}
