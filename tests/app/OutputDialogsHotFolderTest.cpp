// The hot-folder settings on a temporary hot folder with a sample media list.
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "output/CCMSDlg.h"
#include "platform/SettingsStore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

namespace {

// GrayOnly defines Gray and CMYK modes but no RGB, and Glossy defines two RGB modes only, so
// between them they exercise each of the three mode buttons. In the dialog Perceptual appears as
// デザイン, CAD as CAD and Mono as 標準.
const char* const kMedias = R"(<?xml version="1.0"?>
<medias>
  <media><name>GrayOnly</name><mediatype>Bond</mediatype>
    <mode><colormode>Gray</colormode><renderintent>Mono</renderintent></mode>
    <mode><colormode>CMYK</colormode><renderintent>Perceptual</renderintent></mode>
  </media>
  <media><name>Glossy</name><mediatype>glossy</mediatype>
    <mode><colormode>RGB</colormode><renderintent>Perceptual</renderintent></mode>
    <mode><colormode>RGB</colormode><renderintent>CAD</renderintent></mode>
  </media>
</medias>
)";

// Builds a new folder with the media list at the place the dialog reads it from,
// CALDERA/medias.xml. The file is closed when f goes out of scope, so the text is on disk before
// the caller uses the path. The check is an EXPECT because ASSERT can't be used in a function that
// returns a value.
QString HotFolder(const char* mediaList) {
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    QDir().mkpath(hot + QStringLiteral("/CALDERA"));
    QFile f(hot + QStringLiteral("/CALDERA/medias.xml"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(mediaList);
    return hot;
}

QStringList Texts(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// setCurrentIndex() does not emit activated(), which Qt reserves for a user's choice, so the
// signal is sent by hand to make the dialog react as it would to a click. A missing text ends only
// this helper, not the calling test.
void Choose(QComboBox* box, const QString& text) {
    const int i = box->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
    emit box->activated(i);
}

// One user and one default profile for the dialogs built without an application. The numbers 3 and
// 1 are the profiles' own paper types, which the dialog translates to its own numbering: 1 becomes
// 0 below.
std::shared_ptr<const IccProfileLists> Profiles() {
    auto lists = std::make_shared<IccProfileLists>();
    lists->userProfiles.push_back(
        {QStringLiteral("/p/UserGloss.icc"), QStringLiteral("UserGloss"), 3, {}, {}});
    lists->defaultProfiles.push_back({QStringLiteral("/d/Plain.icc"), QStringLiteral("Plain"), 1, {}, {}});
    return lists;
}

class OutputDialogsHotFolder : public OutputDialogsApp {
protected:
    void SetUp() override {
        // The base class must run first: it starts the application whose profiles, hot folders and
        // aliases are replaced here.
        OutputDialogsApp::SetUp();
        hot = HotFolder(kMedias);
        const QString user = testenv::NewFolder(QStringLiteral("user"));
        QFile icc(user + QStringLiteral("/UserGloss.icc"));
        ASSERT_TRUE(icc.open(QIODevice::WriteOnly));
        QFile info(icc.fileName() + QStringLiteral(".info"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        // The first line is the profile's paper type. The .icc file itself stays empty, as its
        // name is all the list needs.
        info.write("3\n\n");
        // Closed explicitly because LoadFrom reads the file while info is still in scope; text
        // left in the buffer would not be seen.
        info.close();
        app.m_iccProfiles.LoadFrom(testenv::NewFolder(QStringLiteral("none")), user);
        // Three rows share one hot folder, and only the third has an alias. The test uses it for
        // the duplicate check and then clears that row.
        for (int n = 0; n < 3; ++n)
            app.m_hotFolderServers[n] = HotRow(hot, n == 2 ? QStringLiteral("two") : QString());
        app.m_paperAliases[6] = QStringLiteral("RIP設定");
    }
    QString hot;
};

} // namespace

TEST_F(OutputDialogsHotFolder, MediaProfilesAliasesAndClearedRowsThroughTheCommand) {
    testenv::ExpectBoxes({IDOK});
    WhenShown<CCMSDlg>([](CCMSDlg* d) {
        EXPECT_EQ(d->list()->currentRow(), 0);
        EXPECT_TRUE(d->okButton()->isEnabled());
        // The order is the "none" entry, then the profiles, then the medias of the row's hot
        // folder in file order.
        EXPECT_EQ(Texts(d->cmsList()),
                  QStringList({QStringLiteral("なし"), "UserGloss", "GrayOnly", "Glossy"}));

        // A media with only Gray/Mono and CMYK: no RGB; the RGB row becomes black and white.
        Choose(d->cmsList(), "GrayOnly");
        EXPECT_FALSE(d->modeButton(0)->isEnabled());
        EXPECT_TRUE(d->modeButton(1)->isEnabled());
        EXPECT_TRUE(d->modeButton(2)->isEnabled());
        EXPECT_TRUE(d->modeButton(1)->isChecked());
        EXPECT_EQ(Texts(d->bwList()), QStringList({QStringLiteral("標準")}));
        EXPECT_FALSE(d->paperList()->isEnabled());

        // A media with RGB only: CMYK is not offered, each rendering it defines is.
        Choose(d->cmsList(), "Glossy");
        EXPECT_EQ(Texts(d->rgbList()), QStringList({QStringLiteral("デザイン"), "CAD"}));
        EXPECT_FALSE(d->modeButton(2)->isEnabled());
        EXPECT_TRUE(d->modeButton(0)->isChecked());
        // The media type "glossy" selects paper 2, the same number a user profile of type 3
        // arrives at further down.
        EXPECT_EQ(d->paperList()->currentIndex(), 2);
        // A media from the hot folder sets this flag to 1, while a plain ICC profile sets it to 0.
        EXPECT_EQ(d->Rows()[0].isExternalCMS, 1);

        // A user profile of paper type 3 is glossy paper (2) without the server's colour management.
        d->list()->setCurrentCell(1, 0);
        Choose(d->cmsList(), "UserGloss");
        EXPECT_EQ(d->Rows()[1].paperType, 2);
        EXPECT_EQ(d->Rows()[1].isExternalCMS, 0);
        EXPECT_EQ(d->Rows()[1].iccUsage, 1);
        EXPECT_FALSE(d->modeButton(2)->isEnabled()); // CMYK only for a media that defines it

        d->aliasEdit()->setText(QStringLiteral(" two "));
        // setText() does not emit editingFinished(), so the commit is called directly. The alias
        // is compared without its surrounding blanks: " two " equals the "two" of row 3, so box
        // 168 appears and the alias stays empty.
        d->CommitAlias(); // row 3's alias: 168
        EXPECT_EQ(FromFixed(d->Rows()[1].aliasname), "");

        d->list()->setCurrentCell(2, 0);
        d->pathEdit()->clear();
        // Committing an empty path resets the whole record, which is why the alias is gone and the
        // paper type is -1 after OK.
        d->CommitPath();
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_CMS_SETTINGS));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{168});
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[0].iccfilename), "Glossy");
    EXPECT_EQ(app.m_hotFolderServers[0].paperType, 2);
    EXPECT_EQ(app.m_hotFolderServers[0].isExternalCMS, 1);
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[1].iccfilename), "UserGloss");
    // A cleared path clears its row.
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[2].serverPath), "");
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[2].aliasname), "");
    EXPECT_EQ(app.m_hotFolderServers[2].paperType, -1);

    const CSettingsStore store;
    const QString section = QStringLiteral("HOTFOLDER_SERVERS");
    // The stored keys use the 0-based row and the spelling HOTFOLER; both have to match exactly
    // for saved settings to be found again.
    EXPECT_EQ(store.GetString(section, "HOTFOLER_iccfilename#0"), "Glossy");
    EXPECT_EQ(store.GetString(section, "HOTFOLER_isExternalCMS#0"), "1");
    EXPECT_EQ(store.GetString(section, "HOTFOLER_paperType#1"), "2");
    EXPECT_EQ(store.GetString(section, "HOTFOLER_aliasname#2"), "");
    EXPECT_EQ(store.GetString(section, "ALIAS_RIPSW"), QStringLiteral("RIP設定")); // carried through
}

TEST(OutputDialogsHotFolderList, MalformedMediaListLeavesProfilesOnly) {
    std::vector<hotFolderServerList> rows(100);
    for (auto& r : rows)
        r = HotRow(QString());
    // The last closing tag lacks its ">", so the parse fails at the very end. The media named
    // before that point must not be kept either.
    rows[0] = HotRow(HotFolder("<medias><media><name>Broken</name></medias"));
    CCMSDlg dialog(
        rows, {}, Profiles(), [](hotFolderServerList&) { return true; }, [](const QString&) { return true; });
    EXPECT_EQ(Texts(dialog.cmsList()), QStringList({QStringLiteral("なし"), "UserGloss", "Plain"}));
    EXPECT_TRUE(dialog.Medias().empty());
    int external = -1;
    // The call also reports through its second argument: external starts at -1 and becomes 0 for a
    // profile. A name that is neither profile nor media returns -1.
    EXPECT_EQ(dialog.GetMediaPaperType("Plain", external), 0);
    EXPECT_EQ(external, 0);
    EXPECT_EQ(dialog.GetMediaPaperType("Broken", external), -1);
}

TEST(OutputDialogsHotFolderList, UnreachableServerDisablesOk) {
    std::vector<hotFolderServerList> rows(100);
    for (auto& r : rows)
        r = HotRow(QString());
    // The media list is valid here, so a reachable server would give 5 entries: none, two profiles
    // and two medias. Only the failing checks bring it down to 3.
    rows[0] = HotRow(HotFolder(kMedias));
    CCMSDlg dialog(
        rows, {}, Profiles(), [](hotFolderServerList&) { return false; },
        [](const QString&) { return false; });
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_EQ(dialog.cmsList()->count(), 3); // no media from a server that does not answer
}
