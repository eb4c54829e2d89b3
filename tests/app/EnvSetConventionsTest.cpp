// The environment dialog as a user meets it: refused values stay as typed, the viewer picker
// lists programs and starts in the user's folders, and the dialog fits a small screen.
#include "app/CEnvSet.h"
#include "app/EnvSettings.h"
#include "app/Velmora4App.h"
#include "platform/DialogFolders.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

QPushButton* Ok(const CEnvSet& dlg) {
    return dlg.findChild<QPushButton*>(QStringLiteral("IDOK"));
}

struct App {
    App() {
        CSettingsStore(CSettingsStore::Machine)
            .PutString(QString(), QStringLiteral("installpath"), testenv::InstallDir());
        app.LoadSettings();
    }
    CVelmora4App app;
};

void WriteFile(const QString& path, QFileDevice::Permissions permissions) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    ASSERT_TRUE(f.setPermissions(permissions));
}

} // namespace

TEST(EnvSetRefusals, ReleaseTimeOutsideItsRangeIsRefusedAndKeptAsTyped) {
    App a;
    struct Case {
        QString text;
        bool accepted;
        int stored;
    };
    const Case cases[] = {{"abc", false, 0}, {"-5", false, 0}, {"0", false, 0}, {"301", false, 0},
                          {"999", false, 0}, {"", false, 0},   {"1", true, 1},  {"300", true, 300}};
    for (const Case& c : cases) {
        testenv::ClearBoxes();
        EnvSettings settings = EnvSettingsFromApp(a.app);
        settings.releaseTime = 7;
        CEnvSet dlg(a.app, settings);
        dlg.show();
        dlg.Control<QCheckBox>(1122)->setChecked(true);
        QLineEdit* edit = dlg.Control<QLineEdit>(1123);
        Type(edit, c.text);
        // Leaving the field changes nothing by itself.
        dlg.Control<QLineEdit>(1063)->setFocus();
        EXPECT_EQ(edit->text(), c.text);
        if (!c.accepted)
            testenv::ExpectBoxes({IDOK});
        QTest::mouseClick(Ok(dlg), Qt::LeftButton);
        if (c.accepted) {
            EXPECT_TRUE(testenv::Boxes().empty()) << c.text.toStdString();
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(settings.releaseTime, c.stored);
            continue;
        }
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{kMsgIntegerRange}) << c.text.toStdString();
        EXPECT_EQ(testenv::Boxes()[0].request.text,
                  QStringLiteral("1 から 300 までの整数を入力してください。"));
        EXPECT_EQ(testenv::Boxes()[0].request.flags & MB_ICONMASK, unsigned(MB_ICONWARNING));
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(edit->text(), c.text);
        EXPECT_EQ(edit->selectedText(), c.text);
        EXPECT_EQ(dlg.focusWidget(), edit);
        EXPECT_EQ(settings.releaseTime, 7);
    }

    // While reading is never stopped the field cannot be edited: a value it cannot hold leaves the
    // stored time as it was and refuses nothing.
    testenv::ClearBoxes();
    EnvSettings settings = EnvSettingsFromApp(a.app);
    settings.releaseTime = 7;
    CEnvSet dlg(a.app, settings);
    dlg.show();
    dlg.Control<QCheckBox>(1122)->setChecked(true);
    Type(dlg.Control<QLineEdit>(1123), QStringLiteral("abc"));
    dlg.Control<QCheckBox>(1122)->setChecked(false);
    QTest::mouseClick(Ok(dlg), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(settings.releaseTime, 7);
}

TEST(EnvSetRefusals, JoiningCharacterKeepsEachRefusedText) {
    App a;
    EnvSettings settings = EnvSettingsFromApp(a.app);
    settings.csvCatString = QStringLiteral("-");
    CEnvSet dlg(a.app, settings);
    dlg.show();
    QLineEdit* join = dlg.Control<QLineEdit>(1002);
    for (const QString& refused : {QStringLiteral("::"), QStringLiteral("/")}) {
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        Type(join, refused);
        QTest::mouseClick(Ok(dlg), Qt::LeftButton);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1001}) << refused.toStdString();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(join->text(), refused);
        EXPECT_EQ(join->selectedText(), refused);
        EXPECT_EQ(dlg.focusWidget(), join);
    }
    EXPECT_EQ(settings.csvCatString, QStringLiteral("-"));
    // Typing over the selected refused text gives an accepted one.
    QTest::keyClicks(join, QStringLiteral("_"));
    QTest::mouseClick(Ok(dlg), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(settings.csvCatString, QStringLiteral("_"));
}

TEST(EnvSetViewerPicker, ListsProgramsStartsInTheUsersFoldersAndRefusesOtherFiles) {
    App a;
    const QString documents = testenv::Home() + QStringLiteral("/Documents");
    ASSERT_TRUE(QDir().mkpath(documents));
    const QString tools = testenv::NewFolder(QStringLiteral("tools"));
    const QString program = tools + QStringLiteral("/viewer");
    const QString text = tools + QStringLiteral("/notes.txt");
    WriteFile(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteFile(text, QFile::ReadOwner | QFile::WriteOwner);

    EnvSettings settings = EnvSettingsFromApp(a.app);
    settings.externalViewer.clear();
    CEnvSet dlg(a.app, settings);
    dlg.show();
    auto pick = [&](const QString& expectedStart, const QString& chosen) {
        QString started;
        QStringList listed;
        QStringList filters;
        QTimer::singleShot(0, [&] {
            auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(picker, nullptr);
            started = picker->directory().absolutePath();
            filters = picker->nameFilters();
            listed = QDir(tools).entryList(picker->filter());
            picker->selectFile(chosen);
            static_cast<QDialog*>(picker)->accept();
        });
        QTest::mouseClick(dlg.Control<QPushButton>(1175), Qt::LeftButton);
        EXPECT_EQ(started, expectedStart);
        // Programs have no extension here: every name shows, but only executable files.
        EXPECT_EQ(listed, QStringList{QStringLiteral("viewer")});
        ASSERT_EQ(filters.size(), 1);
        EXPECT_FALSE(filters[0].contains(QStringLiteral(".exe")));
    };

    // First use: the documents folder, never the installation folder. A file that cannot run is
    // refused with the path and leaves the viewer as it was.
    testenv::ExpectBoxes({IDOK});
    pick(documents, text);
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{60018});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(text));
    EXPECT_TRUE(dlg.Control<QLabel>(1174)->text().isEmpty());

    // The folder used last is where the next pick starts; a program is taken.
    pick(tools, program);
    EXPECT_EQ(dlg.Control<QLabel>(1174)->text(), program);
    QTest::mouseClick(Ok(dlg), Qt::LeftButton);
    EXPECT_EQ(settings.externalViewer, program);
}

// The dialog shown on the application's settings.
struct ShownEnvSet {
    ShownEnvSet() {
        dlg.show();
        QApplication::processEvents();
    }
    App a;
    EnvSettings settings = EnvSettingsFromApp(a.app);
    CEnvSet dlg{a.app, settings};
};

TEST(EnvSetSmallScreen, FitsA1366By768ScreenWithItsButtonsShown) {
    ShownEnvSet shown;
    CEnvSet& dlg = shown.dlg;
    // Opened on the test screen, it is no larger than the screen's free area.
    const QSize screen = dlg.screen()->availableGeometry().size();
    EXPECT_LE(dlg.width(), screen.width());
    EXPECT_LE(dlg.height(), screen.height());

    // On a 1366 x 768 screen, below a title bar.
    const QSize small(1366, 768 - 40);
    dlg.resize(small);
    QApplication::processEvents();
    EXPECT_LE(dlg.width(), small.width());
    EXPECT_LE(dlg.height(), small.height());
    const QImage shot = dlg.grab().toImage();
    const QString png = testenv::NewFolder(QStringLiteral("shot")) + QStringLiteral("/envset-1366x768.png");
    ASSERT_TRUE(shot.save(png));
    EXPECT_EQ(shot.size(), dlg.size());
    for (const char* name : {"IDOK", "IDCANCEL"}) {
        QPushButton* button = dlg.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << name;
        const QRect inDialog(button->mapTo(&dlg, QPoint(0, 0)), button->size());
        EXPECT_TRUE(dlg.rect().contains(inDialog)) << name;
        // The grab shows the button: its face differs from the dialog's plain background.
        QSet<QRgb> colours;
        for (int y = inDialog.top(); y <= inDialog.bottom(); y += 2)
            for (int x = inDialog.left(); x <= inDialog.right(); x += 2)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 2) << name;
    }
    // Every group is still reachable, inside the scrolled part.
    QWidget* groups = dlg.findChild<QWidget*>(QStringLiteral("scrolledGroups"));
    ASSERT_NE(groups, nullptr);
    EXPECT_TRUE(groups->isAncestorOf(dlg.Control<QLineEdit>(1003)));
}

// The JPEG quality slider has five positions and shows a mark under each: in the picture of the
// slider, the rows below its groove hold five separate dark marks.
TEST(EnvSetJpegQuality, TheSliderShowsAMarkUnderEachOfItsPositions) {
    ShownEnvSet shown;
    auto* slider = shown.dlg.Control<QSlider>(1000);
    ASSERT_NE(slider, nullptr);
    ASSERT_EQ(slider->maximum() - slider->minimum() + 1, 5);
    const QImage shot = slider->grab().toImage();
    if (qEnvironmentVariableIsSet("VELMORA_SHOT_DIR"))
        shot.save(qEnvironmentVariable("VELMORA_SHOT_DIR") + QStringLiteral("/jpeg-slider.png"));
    // The most marks any row of the lower third shows: runs of pixels darker than the row's start.
    int most = 0;
    for (int y = shot.height() * 2 / 3; y < shot.height(); ++y) {
        const int background = qGray(shot.pixel(0, y));
        int runs = 0;
        bool inRun = false;
        for (int x = 0; x < shot.width(); ++x) {
            const bool dark = qGray(shot.pixel(x, y)) < background - 40;
            if (dark && !inRun)
                ++runs;
            inRun = dark;
        }
        most = std::max(most, runs);
    }
    EXPECT_EQ(most, 5);
}
