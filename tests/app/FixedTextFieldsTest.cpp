// Every text field of the fixed-layout records, fed with Japanese at its width and one character
// past it: through an edit limited to the field, and through the store and load each record
// goes through. A hot folder that names a profile with a long name converts with it, and the
// profile manager never deletes a profile a hot folder names.
#include "IccTestFiles.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "base/RecordTextFields.h"
#include "base/StringPatternRec.h"
#include "controls/CByteLengthValidator.h"
#include "csvcore/CsvTemplateFile.h"
#include "output/CProfileDlg.h"
#include "outputcore/HotFolderSend.h"
#include "outputcore/LprPrint.h"
#include "scanparam/ScanParam.h"
#include "support/FixtureImages.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <cstring>

namespace {

const QChar kKanji(0x6F22); // 漢: three bytes stored

// Japanese that fills exactly `bytes` stored bytes (ASCII makes up what three-byte steps leave).
QString JapaneseOfBytes(qsizetype bytes) {
    return QString(bytes / 3, kKanji) + QString(bytes % 3, u'a');
}

// A path of exactly the field's width: "/" and Japanese.
QString PathAtWidth(TextField field) {
    return u'/' + JapaneseOfBytes(TextFieldBytes(field) - 1);
}

struct FieldTexts {
    QString at;   // exactly the field's width
    QString past; // one character more
};

FieldTexts TextsFor(TextField field) {
    const QString at = JapaneseOfBytes(TextFieldBytes(field));
    return {at, at + kKanji};
}

} // namespace

TEST(FixedTextFields, EveryFieldTakesItsWidthAndRefusesMore) {
    for (const TextFieldWidth& f : kTextFieldWidths) {
        SCOPED_TRACE(f.name);
        const FieldTexts t = TextsFor(f.field);
        EXPECT_TRUE(FitsTextField(f.field, t.at));
        EXPECT_FALSE(FitsTextField(f.field, t.past));
        EXPECT_EQ(StoredTextForm(f.field, t.at), t.at);
        EXPECT_EQ(StoredTextForm(f.field, t.past), t.at);

        // An edit limited to the field: typing stops at the width with a word, a paste past it
        // is refused whole.
        QLineEdit edit;
        CByteLengthValidator::Apply(&edit, TextFieldBytes(f.field));
        auto* validator = qobject_cast<const CByteLengthValidator*>(edit.validator());
        ASSERT_NE(validator, nullptr);
        QSignalSpy refused(validator, &CByteLengthValidator::Refused);
        testenv::TypeText(&edit, t.past);
        EXPECT_EQ(edit.text(), t.at.left(edit.maxLength()));
        EXPECT_GE(refused.count(), 1);
        edit.clear();
        edit.insert(t.past);
        EXPECT_EQ(edit.text(), QString());
        edit.insert(t.at.left(edit.maxLength()));
        EXPECT_EQ(edit.text(), t.at.left(edit.maxLength()));
    }
    EXPECT_TRUE(CByteLengthValidator::RefusalMessage(63).contains(QStringLiteral("63")));
}

TEST(FixedTextFields, StoreTextFieldStoresWholeOrNothing) {
    hotFolderServerList row;
    row.Init();
    const FieldTexts alias = TextsFor(TextField::HotFolderAlias);
    EXPECT_TRUE(StoreTextField<TextField::HotFolderAlias>(row.aliasname, alias.at));
    EXPECT_FALSE(StoreTextField<TextField::HotFolderAlias>(row.aliasname, alias.past));
    EXPECT_EQ(ReadTextField<TextField::HotFolderAlias>(row.aliasname), alias.at); // left as it was

    // The job's own texts: a path that does not fit is not stored at all.
    ftpQueryList job;
    job.Init();
    const QString file = PathAtWidth(TextField::JobFileToSend);
    EXPECT_TRUE(job.SetFileToSend(file));
    EXPECT_EQ(job.FileToSend(), file);
    EXPECT_FALSE(job.SetFileToSend(file + kKanji));
    EXPECT_EQ(job.FileToSend(), QString());
    const FieldTexts owner = TextsFor(TextField::JobOwner);
    EXPECT_TRUE(job.SetOwnerName(owner.at));
    EXPECT_EQ(job.OwnerName(), owner.at);
}

TEST(FixedTextFields, RecordsStoredAndLoadedGiveTheSameText) {
    // Text stamp: its raw settings image.
    StringPatternRec stamp;
    InitStringPatternRec(stamp);
    const QString font = TextsFor(TextField::StampFont).at;
    const QString text = TextsFor(TextField::StampText).at;
    ASSERT_TRUE(StoreTextField<TextField::StampFont>(stamp.fontName, font));
    ASSERT_TRUE(StoreTextField<TextField::StampText>(stamp.fixedText, text));
    StringPatternRec stampBack;
    ASSERT_TRUE(StringPatternRecFromBytes(StringPatternRecToBytes(stamp), stampBack));
    EXPECT_EQ(ReadTextField<TextField::StampFont>(stampBack.fontName), font);
    EXPECT_EQ(ReadTextField<TextField::StampText>(stampBack.fixedText), text);

    // CSV template: its file.
    CcsvtempleteRec rec;
    const QString name = TextsFor(TextField::TemplateName).at;
    const QString before = TextsFor(TextField::TemplateTextBefore).at;
    const QString after = TextsFor(TextField::TemplateTextAfter).at;
    const QString extension = u'.' + JapaneseOfBytes(TextFieldBytes(TextField::TemplateExtension) - 1);
    const QString join = JapaneseOfBytes(TextFieldBytes(TextField::TemplateJoinString));
    ASSERT_TRUE(StoreTextField<TextField::TemplateName>(rec.m_templateName, name));
    ASSERT_TRUE(StoreTextField<TextField::TemplateTextBefore>(rec.m_textBefore, before));
    ASSERT_TRUE(StoreTextField<TextField::TemplateTextAfter>(rec.m_textAfter, after));
    ASSERT_TRUE(StoreTextField<TextField::TemplateExtension>(rec.m_resultExtension, extension));
    ASSERT_TRUE(StoreTextField<TextField::TemplateJoinString>(rec.m_joinString, join));
    ASSERT_TRUE(StoreTextField<TextField::TemplateSeparator>(rec.m_separator, QStringLiteral("\t")));
    const QString tpl = testenv::NewFolder(QStringLiteral("tpl")) + QStringLiteral("/1.tpl");
    ASSERT_TRUE(WriteCsvTemplateFile(tpl, rec, DefaultCsvColumnNames()));
    CcsvtempleteRec back;
    ASSERT_EQ(ReadCsvTemplateFile(tpl, back, nullptr), CsvTemplateRead::Ok);
    EXPECT_EQ(ReadTextField<TextField::TemplateName>(back.m_templateName), name);
    EXPECT_EQ(ReadTextField<TextField::TemplateTextBefore>(back.m_textBefore), before);
    EXPECT_EQ(ReadTextField<TextField::TemplateTextAfter>(back.m_textAfter), after);
    EXPECT_EQ(ReadTextField<TextField::TemplateExtension>(back.m_resultExtension), extension);
    EXPECT_EQ(ReadTextField<TextField::TemplateJoinString>(back.m_joinString), join);
    EXPECT_EQ(ReadTextField<TextField::TemplateSeparator>(back.m_separator), QStringLiteral("\t"));

    // Scan settings: the save folder in the block.
    CScanParam param;
    const QString folder = PathAtWidth(TextField::SaveFolder);
    ASSERT_TRUE(StoreTextField<TextField::SaveFolder>(param.m_saveFolder, folder));
    CScanParam paramBack;
    ASSERT_TRUE(paramBack.SetCurrentBlock(param.BlockBytes()));
    EXPECT_EQ(ReadTextField<TextField::SaveFolder>(paramBack.m_saveFolder), folder);
}

namespace {

using FixedTextFieldsApp = OutputDialogsApp;

// A hot-folder row whose three texts fill their fields.
hotFolderServerList FullHotRow() {
    hotFolderServerList row;
    row.Init();
    EXPECT_TRUE(
        StoreTextField<TextField::HotFolderPath>(row.serverPath, PathAtWidth(TextField::HotFolderPath)));
    EXPECT_TRUE(StoreTextField<TextField::HotFolderProfile>(row.iccfilename,
                                                            TextsFor(TextField::HotFolderProfile).at));
    EXPECT_TRUE(
        StoreTextField<TextField::HotFolderAlias>(row.aliasname, TextsFor(TextField::HotFolderAlias).at));
    return row;
}

} // namespace

TEST_F(FixedTextFieldsApp, DestinationListsStoredAndLoadedGiveTheSameText) {
    divFTPserverList lpr{};
    ASSERT_TRUE(StoreTextField<TextField::LprServer>(lpr.serverName, TextsFor(TextField::LprServer).at));
    ASSERT_TRUE(StoreTextField<TextField::LprAlias>(lpr.aliasName, TextsFor(TextField::LprAlias).at));
    ASSERT_TRUE(StoreTextField<TextField::LprQueue>(lpr.queueName, TextsFor(TextField::LprQueue).at));
    const hotFolderServerList hot = FullHotRow();
    pjSheetFolderList sheet{};
    ASSERT_TRUE(StoreTextField<TextField::PrintSheetFolder>(sheet.folderPath,
                                                            PathAtWidth(TextField::PrintSheetFolder)));

    // The settings commands store what their dialogs hand back.
    SettingsDialogs().lprSettings = [&](QWidget*, LprSettingsData& d) {
        d.rows[4] = lpr;
        return true;
    };
    SettingsDialogs().cmsSettings = [&](QWidget*, CmsSettingsData& d) {
        d.rows[5] = hot;
        return true;
    };
    SettingsDialogs().pjSheetSettings = [&](QWidget*, PjSheetSettingsData& d) {
        d.rows[6] = sheet;
        return true;
    };
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    ASSERT_TRUE(frame->SendCommand(ID_CMS_SETTINGS));
    ASSERT_TRUE(frame->SendCommand(ID_PJSHEET_SETTINGS));
    ResetSettingsDialogs();

    app.LoadSettings();
    EXPECT_EQ(std::memcmp(&app.m_lprServers[4], &lpr, sizeof lpr), 0);
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[5].serverPath), FromFixed(hot.serverPath));
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[5].iccfilename), FromFixed(hot.iccfilename));
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[5].aliasname), FromFixed(hot.aliasname));
    EXPECT_EQ(std::memcmp(&app.m_pjSheetFolders[6], &sheet, sizeof sheet), 0);
}

TEST_F(FixedTextFieldsApp, ALongProfileNameIsConvertedWithAndNeverDeletedWhileInUse) {
    // A user profile whose name fills the hot folder's field.
    const QString name = TextsFor(TextField::HotFolderProfile).at;
    const QString user = testenv::NewFolder(QStringLiteral("user"));
    ASSERT_TRUE(icctest::WriteRgbProfile(user + u'/' + name + QStringLiteral(".icc")));
    QFile info(user + u'/' + name + QStringLiteral(".icc.info"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("1\n\n");
    info.close();
    app.m_iccProfiles.LoadFrom(testenv::NewFolder(QStringLiteral("defaults")), user);

    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    hotFolderServerList row = HotRow(hot);
    ASSERT_TRUE(StoreTextField<TextField::HotFolderProfile>(row.iccfilename, name));
    app.m_hotFolderServers[0] = row;

    // Sent: the RGB page arrives converted.
    const fixtures::Page rgb = fixtures::MakePage(fixtures::Kind::Rgb, 24, 16, 1, 2);
    const QString work = testenv::NewFolder(QStringLiteral("work"));
    ASSERT_TRUE(fixtures::WriteTiff(work + QStringLiteral("/page.tif"), {rgb}));
    ftpQueryList job;
    job.Init();
    job.page = 1;
    job.allPages = 0;
    job.hotFolder = row;
    ASSERT_TRUE(job.SetFileToSend(work + QStringLiteral("/page.tif")));
    ASSERT_TRUE(job.SetNamePath(QStringLiteral("/scans/plan.tif")));
    ASSERT_EQ(SendToHotFolder(row, job, &app), OutputSent);
    const QStringList arrived = QDir(hot).entryList({QStringLiteral("*.tif")}, QDir::Files);
    ASSERT_EQ(arrived.size(), 1);
    fixtures::ReadPage page;
    ASSERT_TRUE(fixtures::ReadTiffPage(hot + u'/' + arrived[0], 0, page));
    EXPECT_NE(page.pixels, rgb.pixels);

    // The same folder naming a profile the store does not have fails, and sends nothing.
    hotFolderServerList gone = row;
    ASSERT_TRUE(StoreTextField<TextField::HotFolderProfile>(gone.iccfilename, name.left(20)));
    ASSERT_TRUE(fixtures::WriteTiff(work + QStringLiteral("/page2.tif"), {rgb}));
    ASSERT_TRUE(job.SetFileToSend(work + QStringLiteral("/page2.tif")));
    EXPECT_EQ(SendToHotFolder(gone, job, &app), OutputHotFolderProfileMissing);
    EXPECT_EQ(QDir(hot).entryList(QDir::Files).size(), 2); // the first page and its ticket only

    // Never deleted while a hot folder names it: by its whole name, and by the name cut to the
    // field as an older build stored it.
    const QString longer = name + QStringLiteral("追加");
    ASSERT_TRUE(QFile::copy(user + u'/' + name + QStringLiteral(".icc"),
                            user + u'/' + longer + QStringLiteral(".icc")));
    ASSERT_TRUE(QFile::copy(info.fileName(), user + u'/' + longer + QStringLiteral(".icc.info")));
    app.m_iccProfiles.LoadFrom(testenv::NewFolder(QStringLiteral("defaults")), user);
    for (const QString& profile : {name, longer}) {
        SCOPED_TRACE(profile.size());
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        WhenShown<CProfileDlg>([profile](CProfileDlg* d) {
            const QList<QTableWidgetItem*> found = d->list()->findItems(profile, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            d->list()->setCurrentCell(found[0]->row(), 0);
            d->list()->selectRow(found[0]->row());
            d->deleteButton()->click();
            d->closeButton()->click();
        });
        ASSERT_TRUE(frame->SendCommand(ID_COLOR_PROFILES));
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{156});
        EXPECT_TRUE(QFileInfo::exists(user + u'/' + profile + QStringLiteral(".icc")));
    }
}
