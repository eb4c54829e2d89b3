// The output settings dialogs store what the user typed: Japanese up to each edit's field width
// is kept whole through OK, the settings file and a new load; more is refused at the edit with a
// word. Duplicate aliases are checked as stored.
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "base/RecordTextFields.h"
#include "controls/CByteLengthValidator.h"
#include "output/CCMSDlg.h"
#include "output/CFtpDlg.h"
#include "output/CPJSheetSetupDlg.h"
#include "output/CProfileDlg.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>

namespace {

const QChar kKanji(0x6F22); // 漢: three bytes stored

using OutputDialogTexts = OutputDialogsApp;

// Types the text into the edit key by key, as a user would.
void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->clear();
    testenv::TypeText(edit, text);
}

// How often the edit's byte limit refused a change.
int Refusals(QLineEdit* edit, const std::function<void()>& act) {
    auto* validator = qobject_cast<const CByteLengthValidator*>(edit->validator());
    EXPECT_NE(validator, nullptr);
    if (!validator)
        return 0;
    QSignalSpy spy(validator, &CByteLengthValidator::Refused);
    act();
    return int(spy.count());
}

// A folder under `base` whose path takes exactly `bytes` bytes, its last part Japanese; with the
// colour server's media list, so the hot-folder dialog's server check passes.
QString FolderOfBytes(const QString& base, qsizetype bytes) {
    const qsizetype left = bytes - StoredBytes(base) - 1;
    const QString path = base + u'/' + QString(left / 3, kKanji) + QString(left % 3, u'a');
    EXPECT_EQ(StoredBytes(path), bytes);
    QDir().mkpath(path + QStringLiteral("/CALDERA"));
    QFile media(path + QStringLiteral("/CALDERA/medias.xml"));
    EXPECT_TRUE(media.open(QIODevice::WriteOnly));
    media.write("<?xml version=\"1.0\"?><medias></medias>");
    return path;
}

} // namespace

TEST_F(OutputDialogTexts, LprAliasesKeepEveryCharacterTheFieldHolds) {
    app.m_ENABLEFTPPRINT = 1;
    app.m_lprServers[0] = LprRow("server");
    const QString alias(21, kKanji); // 63 bytes: the field's width
    WhenShown<CFtpDlg>([&](CFtpDlg* d) {
        // The alias column is in view as the dialog opens.
        QTableWidget* list = d->list();
        EXPECT_LE(list->columnViewportPosition(3) + list->columnWidth(3), list->viewport()->width());

        // Typing stops at the width, with a word; a longer paste is refused whole.
        EXPECT_GT(Refusals(d->aliasEdit(), [&] { Type(d->aliasEdit(), alias + kKanji + kKanji); }), 0);
        EXPECT_EQ(d->aliasEdit()->text(), alias);
        d->queueEdit()->clear();
        EXPECT_GT(Refusals(d->queueEdit(), [&] { d->queueEdit()->insert(QString(22, kKanji)); }), 0);
        EXPECT_EQ(d->queueEdit()->text(), QString());
        Type(d->queueEdit(), QString(21, QChar(0x5217)));
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    EXPECT_EQ(FromFixed(app.m_lprServers[0].aliasName), alias);
    QSettings stored(CSettingsStore().FileName(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("FTP_SERVERS/FTP_ALIAS#0").toString(), alias);

    // Loaded again and written back by a plain OK: still every character.
    app.LoadSettings();
    EXPECT_EQ(FromFixed(app.m_lprServers[0].aliasName), alias);
    EXPECT_EQ(FromFixed(app.m_lprServers[0].queueName), QString(21, QChar(0x5217)));
    WhenShown<CFtpDlg>([&](CFtpDlg* d) {
        EXPECT_EQ(d->aliasEdit()->text(), alias);
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    QSettings again(CSettingsStore().FileName(), QSettings::IniFormat);
    EXPECT_EQ(again.value("FTP_SERVERS/FTP_ALIAS#0").toString(), alias);
}

TEST_F(OutputDialogTexts, HotFolderPathsAndAliasesAsStoredAndDuplicatesOnTheStoredForm) {
    const QString base = testenv::NewFolder(QStringLiteral("hot"));
    const qsizetype width = TextFieldBytes(TextField::HotFolderPath);
    const QString path = FolderOfBytes(base, width);
    app.m_hotFolderServers[0] = HotRow(path);
    app.m_hotFolderServers[1] = HotRow(path);
    const QString alias(21, kKanji);
    const QString other = QString(20, kKanji) + QChar(0x5B57); // differs in its last character
    testenv::ExpectBoxes({IDOK});
    WhenShown<CCMSDlg>([&](CCMSDlg* d) {
        ASSERT_EQ(d->list()->currentRow(), 0);
        // A path one character past the field is refused; the one that fills it is kept whole.
        EXPECT_GT(Refusals(d->pathEdit(), [&] { d->pathEdit()->insert(QStringLiteral("x")); }), 0);
        EXPECT_EQ(d->pathEdit()->text(), path);
        d->CommitPath();
        EXPECT_EQ(FromFixed(d->Rows()[0].serverPath), path);

        EXPECT_GT(Refusals(d->aliasEdit(), [&] { Type(d->aliasEdit(), alias + kKanji); }), 0);
        EXPECT_EQ(d->aliasEdit()->text(), alias);
        d->CommitAlias();
        EXPECT_EQ(FromFixed(d->Rows()[0].aliasname), alias);

        // Row 2: the same alias is refused (168), one that differs in its last character taken.
        d->list()->setCurrentCell(1, 0);
        d->aliasEdit()->setText(alias);
        d->CommitAlias();
        EXPECT_EQ(FromFixed(d->Rows()[1].aliasname), QString());
        Type(d->aliasEdit(), other);
        d->CommitAlias();
        EXPECT_EQ(FromFixed(d->Rows()[1].aliasname), other);
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_CMS_SETTINGS));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{168});

    app.LoadSettings();
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[0].serverPath), path);
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[0].aliasname), alias);
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[1].aliasname), other);
}

TEST_F(OutputDialogTexts, HotFolderRowRefusesAProfileNameTooLongForIt) {
    const QString hot = FolderOfBytes(testenv::NewFolder(QStringLiteral("hot")), 60);
    const QString user = testenv::NewFolder(QStringLiteral("user"));
    const QString longName(22, kKanji); // 66 bytes: one character past the field
    for (const QString& name : {longName, QStringLiteral("Short")}) {
        QFile icc(user + u'/' + name + QStringLiteral(".icc"));
        ASSERT_TRUE(icc.open(QIODevice::WriteOnly));
    }
    app.m_iccProfiles.LoadFrom(testenv::NewFolder(QStringLiteral("none")), user);
    app.m_hotFolderServers[0] = HotRow(hot);
    testenv::ExpectBoxes({IDOK});
    WhenShown<CCMSDlg>([&](CCMSDlg* d) {
        const int shortIndex = d->cmsList()->findText(QStringLiteral("Short"));
        ASSERT_GT(shortIndex, 0);
        d->cmsList()->setCurrentIndex(shortIndex);
        emit d->cmsList()->activated(shortIndex);
        EXPECT_EQ(FromFixed(d->Rows()[0].iccfilename), QStringLiteral("Short"));
        // The row keeps its profile rather than a cut name that names none.
        const int longIndex = d->cmsList()->findText(longName);
        ASSERT_GT(longIndex, 0);
        d->cmsList()->setCurrentIndex(longIndex);
        emit d->cmsList()->activated(longIndex);
        EXPECT_EQ(FromFixed(d->Rows()[0].iccfilename), QStringLiteral("Short"));
        EXPECT_EQ(d->cmsList()->currentText(), QStringLiteral("Short"));
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_CMS_SETTINGS));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{169});
}

TEST_F(OutputDialogTexts, PrintSheetPathsStoredInFull) {
    app.m_ENABLEPJSHEETPRINT = 1;
    const qsizetype width = TextFieldBytes(TextField::PrintSheetFolder);
    const QString ascii = u'/' + QString(222, u'p'); // 223 characters
    const QString japanese =
        u'/' + QString((width - 1) / 3, kKanji) + QString((width - 1) % 3, u'a'); // the width
    WhenShown<CPJSheetSetupDlg>([&](CPJSheetSetupDlg* d) {
        ASSERT_EQ(d->list()->currentRow(), 0);
        Type(d->pathEdit(), ascii);
        EXPECT_EQ(d->pathEdit()->text(), ascii);
        d->list()->setCurrentCell(1, 0);
        EXPECT_GT(Refusals(d->pathEdit(), [&] { d->pathEdit()->insert(japanese + kKanji); }), 0);
        EXPECT_EQ(d->pathEdit()->text(), QString());
        d->pathEdit()->insert(japanese);
        EXPECT_EQ(d->pathEdit()->text(), japanese);
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_PJSHEET_SETTINGS));
    app.LoadSettings();
    EXPECT_EQ(FromFixed(app.m_pjSheetFolders[0].folderPath), ascii);
    EXPECT_EQ(FromFixed(app.m_pjSheetFolders[1].folderPath), japanese);
}

TEST_F(OutputDialogTexts, ProfileNamesAreLimitedToWhatAHotFolderHolds) {
    const QString user = testenv::NewFolder(QStringLiteral("user"));
    QFile icc(user + QStringLiteral("/Base.icc"));
    ASSERT_TRUE(icc.open(QIODevice::WriteOnly));
    icc.close();
    QFile info(user + QStringLiteral("/Base.icc.info"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.close();
    app.m_iccProfiles.LoadFrom(testenv::NewFolder(QStringLiteral("none")), user);
    const QString name(21, kKanji);
    WhenShown<CProfileDlg>([&](CProfileDlg* d) {
        d->list()->setCurrentCell(0, 0);
        d->list()->selectRow(0);
        EXPECT_GT(Refusals(d->nameEdit(), [&] { Type(d->nameEdit(), name + kKanji); }), 0);
        EXPECT_EQ(d->nameEdit()->text(), name);
        d->CommitName();
        d->closeButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_COLOR_PROFILES));
    EXPECT_TRUE(QFileInfo::exists(user + u'/' + name + QStringLiteral(".icc")));
}
