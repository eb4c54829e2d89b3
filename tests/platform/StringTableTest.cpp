#include "platform/StringTable.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "platform/WidgetMessageBoxes.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace testenv {
int Respond(const MessageBoxRequest& req);
}

namespace {
// Boxes go to the presenter (or to none) while it lives; the test responder comes back after.
struct WithoutResponder {
    WithoutResponder() { SetMessageBoxResponder({}); }
    ~WithoutResponder() {
        InstallWidgetMessageBoxes();
        SetMessageBoxResponder(testenv::Respond);
    }
};
} // namespace

TEST(StringTable, ParsesIdsEscapesAndComments) {
    CStringTable& table = const_cast<CStringTable&>(CStringTable::Instance());
    table.AddFromData("# comment\r\n990001\tline one\\nline two\r\n990002\t%1 と %2\nbad line\n");
    EXPECT_EQ(table.Text(990001), QStringLiteral("line one\nline two"));
    EXPECT_EQ(LoadResString(990002, QStringLiteral("A"), QStringLiteral("B")), QStringLiteral("A と B"));
    // What an argument holds is never taken for a place to fill: a file name with "%2" or "%s".
    EXPECT_EQ(LoadResString(990002, QStringLiteral("/tmp/a%2b%s.tif"), QStringLiteral("B")),
              QStringLiteral("/tmp/a%2b%s.tif と B"));
    EXPECT_EQ(FormatResText(QStringLiteral("%s: %d"), QStringLiteral("x%d"), QStringLiteral("7")),
              QStringLiteral("x%d: 7"));
    EXPECT_FALSE(table.Has(990003));
}

// Texts are kept as stored and decoded when asked for: each one comes back with its own escapes
// undone, whatever stands around it, and a later line of an id replaces the earlier one.
TEST(StringTable, TextsDecodeOnRequestAsStored) {
    CStringTable& table = const_cast<CStringTable&>(CStringTable::Instance());
    table.AddFromData(" 990011 \tA\\\\nB\\xC\\\r\n990012\t\n\t990013\n990014 x\tbad\n990015\told\n"
                      "990016\t日本語\\t%1\n");
    table.AddFromData("990015\tnew\r\n990017\tno line end");
    struct Case {
        int id;
        bool has;
        QString text;
    };
    const Case cases[] = {
        {990011, true,
         QStringLiteral("A\\nB\\xC\\")}, // an escaped backslash, an unknown escape, one at the end
        {990012, true, QString()},
        {990013, false, QString()},
        {990014, false, QString()},
        {990015, true, QStringLiteral("new")},
        {990016, true, QStringLiteral("日本語\t%1")},
        {990017, true, QStringLiteral("no line end")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.Has(c.id), c.has) << c.id;
        EXPECT_EQ(table.Text(c.id), c.text) << c.id;
    }
}

// The table compiled into the program holds every text of the files under res/strings, and the
// lookup of one text without the table finds the same.
TEST(StringTable, HoldsEveryTextOfTheFiles) {
    const QDir dir(testenv::SourceDir() + QStringLiteral("/res/strings"));
    const QStringList files = dir.entryList(QStringList{QStringLiteral("*.tsv")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    int compared = 0;
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        for (QByteArray line : f.readAll().split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            const int tab = line.indexOf('\t');
            if (line.startsWith('#') || tab <= 0)
                continue;
            const int id = line.left(tab).trimmed().toInt();
            const QByteArray text = line.mid(tab + 1);
            EXPECT_TRUE(CStringTable::Instance().Has(id)) << id;
            // Looked up alone, without the table, a text is the same.
            EXPECT_EQ(CStringTable::CompiledText(id), CStringTable::Instance().Text(id)) << id;
            if (!text.contains('\\')) {
                EXPECT_EQ(CStringTable::Instance().Text(id), QString::fromUtf8(text)) << id;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 500);
    EXPECT_TRUE(CStringTable::CompiledText(-1).isEmpty());
}

TEST(StringTable, EveryIdIsDefinedOnce) {
    // The subsystems keep their strings in files of their own; an id given in two of them would
    // show whichever file loads last.
    const QDir dir(testenv::SourceDir() + QStringLiteral("/res/strings"));
    const QStringList files = dir.entryList(QStringList{QStringLiteral("*.tsv")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    QMap<QByteArray, QString> firstFile;
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        for (const QByteArray& line : f.readAll().split('\n')) {
            const int tab = line.indexOf('\t');
            if (line.startsWith('#') || tab <= 0)
                continue;
            const QByteArray id = line.left(tab).trimmed();
            EXPECT_FALSE(firstFile.contains(id))
                << "id " << id.toStdString() << " in " << firstFile.value(id).toStdString() << " and "
                << name.toStdString();
            firstFile.insert(id, name);
        }
    }
}

TEST(MessageBoxes, ResponderRecordsIdAndAnswers) {
    testenv::ExpectBoxes({IDNO});
    EXPECT_EQ(AppMessageBoxId(990002, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, QStringLiteral("x")), IDNO);
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(testenv::Boxes()[0].request.caption, QStringLiteral("Velmora v2.2"));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{990002});
}

// Without a presenter (a start without windows) a box is not shown: it is answered as closing it
// would answer, by its cancel or no button, else by its first button.
TEST(MessageBoxes, WithoutAPresenterABoxIsAnsweredAsClosed) {
    const WithoutResponder noResponder;
    SetMessageBoxPresenter({});
    const std::pair<unsigned, int> cases[] = {
        {MB_OK, IDOK},          {MB_OKCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_YESNOCANCEL, IDNO}, {MB_YESNO, IDNO},        {MB_RETRYCANCEL, IDCANCEL},
    };
    for (const auto& [flags, answer] : cases)
        EXPECT_EQ(AppMessageBox(QStringLiteral("text"), flags | MB_DEFBUTTON1), answer) << flags;
}

// The Qt presenter shows the box's buttons and answers with the one pressed.
TEST(MessageBoxes, WidgetBoxAnswersWithThePressedButton) {
    const WithoutResponder noResponder;
    InstallWidgetMessageBoxes();
    QStringList shown;
    std::function<void()> press = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, press);
            return;
        }
        for (QAbstractButton* b : box->buttons())
            shown << b->text();
        box->button(QMessageBox::No)->click();
    };
    QTimer::singleShot(0, press);
    EXPECT_EQ(AppMessageBox(QStringLiteral("text"), MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(shown.size(), 3);
}

// A box whose text is taller than the screen (a long list of changed settings) keeps its buttons
// on the screen: its text scrolls instead of growing the box past the screen's bottom.
TEST(InputsCheckedMessageBoxes, TextTallerThanTheScreenScrollsAndTheBoxFits) {
    const WithoutResponder noResponder;
    InstallWidgetMessageBoxes();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        int lines;
        bool scrolls;
    };
    const Case cases[] = {{3, false}, {60, true}, {400, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        QStringList lines;
        for (int i = 0; i < c.lines; ++i)
            lines << QStringLiteral("設定 %1: 2400 → 600").arg(i + 1);
        const QString text = QStringLiteral("次の値を範囲内に直しました。\n") + lines.join(u'\n');
        // Laid out whole, the longer texts would not fit: the fixture shows the fault.
        QLabel whole(text);
        if (c.scrolls) {
            ASSERT_GT(whole.sizeHint().height(), screen.height());
        }
        QRect boxFrame, okButton;
        bool scrolled = false;
        std::function<void()> look = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                QTimer::singleShot(10, look);
                return;
            }
            boxFrame = box->frameGeometry();
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            okButton = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
            scrolled = box->findChild<QScrollArea*>() != nullptr;
            ok->click();
        };
        QTimer::singleShot(0, look);
        EXPECT_EQ(AppMessageBox(text, MB_OK | MB_ICONWARNING), IDOK);
        EXPECT_EQ(scrolled, c.scrolls);
        EXPECT_LE(boxFrame.height(), screen.height());
        EXPECT_TRUE(screen.contains(okButton)) << okButton.y() << " of " << screen.height();
    }
}

TEST(TextCodec, FixedArraysCutAtCharacterBoundary) {
    char buf[8];
    // "日本語" is 9 bytes: only two characters (6 bytes) fit with the terminator.
    EXPECT_FALSE(CopyToFixed(buf, QStringLiteral("日本語")));
    EXPECT_EQ(FromFixed(buf), QStringLiteral("日本"));
    char full[4] = {'a', 'b', 'c', 'd'};
    TerminateFixed(full);
    EXPECT_EQ(FromFixed(full), QStringLiteral("abc"));
}

TEST(TextCodec, DecodesCp932WhenNotUtf8) {
    const QByteArray sjis("\x93\xfa\x96\x7b", 4); // 日本 in Shift_JIS
    EXPECT_FALSE(IsValidUtf8(sjis));
    EXPECT_EQ(DecodeText(sjis), QStringLiteral("日本"));
    EXPECT_EQ(DecodeText(QByteArray("\xEF\xBB\xBF"
                                    "abc")),
              QStringLiteral("abc"));
    EXPECT_EQ(EncodeCp932(QStringLiteral("日本")), sjis);
}

TEST(TextCodec, Utf16WithAByteOrderMarkIsDecodedByIt) {
    const QString text = QStringLiteral("図面1,a\r\nb");
    const QByteArray le = testenv::Utf16WithByteOrderMark(text, true);
    const QByteArray be = testenv::Utf16WithByteOrderMark(text, false);
    EXPECT_EQ(DecodeText(le), text);
    EXPECT_EQ(DecodeText(be), text);
    EXPECT_FALSE(DecodeText(le).contains(QChar(0)));
}

TEST(TextCodec, FixedFieldWidthsCountStoredBytes) {
    char field[64];
    struct Case {
        QString text;
        bool fits;
    };
    const Case cases[] = {{QString(21, u'名'), true},
                          {QString(22, u'名'), false},
                          {QString(63, u'a'), true},
                          {QString(64, u'a'), false},
                          {QString(20, u'名') + QStringLiteral("abc"), true},
                          {QString(21, u'名') + QStringLiteral("a"), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(FitsFixed(field, c.text), c.fits) << c.text.toStdString();
        // What fits reads back unchanged.
        if (c.fits) {
            CopyToFixed(field, c.text);
            EXPECT_EQ(FromFixed(field), c.text);
        }
    }
    EXPECT_EQ(FixedTextBytes(field), 63);
    EXPECT_EQ(CutToBytes(QString(30, u'名'), 63), QString(21, u'名'));
    EXPECT_EQ(CutToBytes(QString(30, u'名'), 62), QString(20, u'名'));
    EXPECT_EQ(CutToBytes(QStringLiteral("abc"), 63), QStringLiteral("abc"));
}

// A program ended from outside answers the question that is up with its safe answer (cancel or
// no, whatever the default button), and shows no box afterwards on any thread: a thread that asks
// gets that answer at once, and the presenter is never called.
TEST(MessageBoxes, EndingAnswersTheBoxUpAsClosedAndShowsNoMore) {
    const WithoutResponder noResponder;
    InstallWidgetMessageBoxes();
    std::function<void()> end = [&] {
        if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            QTimer::singleShot(10, end);
            return;
        }
        EndMessageBoxes();
    };
    QTimer::singleShot(0, end);
    EXPECT_EQ(AppMessageBox(QStringLiteral("overwrite?"), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1), IDNO);
    EXPECT_TRUE(MessageBoxesEnded());

    int presented = 0;
    SetMessageBoxPresenter([&](const MessageBoxRequest&) {
        ++presented;
        return IDYES;
    });
    // A question with a cancel is left open (a save question's No would discard the work).
    const std::pair<unsigned, int> cases[] = {
        {MB_OK, IDOK},    {MB_OKCANCEL, IDCANCEL},    {MB_YESNOCANCEL, IDCANCEL},
        {MB_YESNO, IDNO}, {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT}};
    for (const auto& [flags, answer] : cases) {
        std::atomic<int> got{0};
        std::thread asker(
            [&, flags = flags] { got = AppMessageBox(QStringLiteral("text"), flags | MB_DEFBUTTON1); });
        // The UI thread pumps meanwhile: a box handed to it would reach the presenter.
        const QDeadlineTimer deadline(30000);
        while (got.load() == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        asker.join();
        EXPECT_EQ(got.load(), answer) << flags;
        EXPECT_EQ(AppMessageBox(QStringLiteral("text"), flags | MB_DEFBUTTON1), answer) << flags;
    }
    EXPECT_EQ(presented, 0);
    ResumeMessageBoxesForTest();
    EXPECT_FALSE(MessageBoxesEnded());
}
