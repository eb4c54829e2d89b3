// The XML job ticket of a hot-folder job: its bytes for the record's values, the additional
// elements of additional.ini, and escaping.
#include "outputcore/JobTicket.h"
#include "base/AppPaths.h"
#include "outputcore/OutputQueue.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Both helpers below resolve this name against the user data folder, and the tests rely on the
// ticket code reading that same file.
const QString kIni = QStringLiteral("additional.ini");

// Takes raw bytes, so each test decides the encoding and line ends itself. Truncate drops what an
// earlier call wrote. A failed ASSERT here leaves only this helper, not the test that called it.
void WriteIni(const QByteArray& bytes) {
    QFile f(QDir(GetUserDataFolder()).filePath(kIni));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The result of remove() is ignored on purpose of use: a file that is already absent is just as
// good a start. Tests that expect the default elements call this first, so that no leftover file
// changes their ticket.
void RemoveIni() {
    QFile::remove(QDir(GetUserDataFolder()).filePath(kIni));
}

// The record each case starts from. Fields not set here stay as Init() leaves them, and the first
// golden case shows what those give, such as RGB, Saturation and Bond.
ftpQueryList Job() {
    ftpQueryList job;
    job.Init();
    job.page = 1;
    job.allPages = 0;
    job.copies = 2;
    job.SetOwnerName(QStringLiteral("owner"));
    return job;
}

// Tied to Job() and Ticket(): the owner, the two copies and the file name must be changed there
// and here together.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<qzjobinfo>\n<mainfile>plan-20261214101112013.tif</mainfile>\n"
                     "<owner>owner</owner>\n<copies>2</copies>\n";
// The elements written when additional.ini gives no values, with the closing tag joined on. The
// text ends at that tag, without a line feed.
const char kDefaults[] = "<rotation>Auto</rotation>\n<ignorepapermargins>On</ignorepapermargins>\n"
                         "<justification>Center</justification>\n<ifoffline>Wait</ifoffline>\n"
                         "<ifmismatch>Block</ifmismatch>\n</qzjobinfo>";

QByteArray Ticket(const ftpQueryList& job) {
    return BuildJobTicket(job, QStringLiteral("plan-20261214101112013.tif"));
}

} // namespace

// Whole tickets are compared, so an element that is missing, extra or out of order fails as surely
// as a wrong value.
TEST(JobTicket, ValuesOfTheJobAsGoldenBytes) {
    RemoveIni();
    struct Case {
        const char* what;
        // Changes only the fields the case is about, on a fresh Job().
        std::function<void(ftpQueryList&)> set;
        const char* middle; // the lines between <copies> and the additional elements
    };
    const Case cases[] = {
        {"RGB, saturation, paper unset, stacker 0", [](ftpQueryList&) {},
         "<colormode>RGB</colormode>\n<renderintent>Saturation</renderintent>\n<mediatype>Bond</mediatype>\n"
         "<mediasource>Auto</mediasource>\n<economymode>Off</economymode>\n"
         "<finishstackmode>UsePrinterSetting</finishstackmode>\n"},
        {"RGB intents and papers",
         [](ftpQueryList& j) {
             // Under RGB, 1 gives Perceptual, 2 RelativeColorimetric, 3 CAD and 4 None, as the
             // cases here and below show.
             j.hotFolder.colorModeColor = 3;
             j.hotFolder.paperType = 5;
             // A value other than 1 that still gives On.
             j.hotFolder.inkEconomy = 7;
             j.hotFolder.stackerMode = 1;
         },
         "<colormode>RGB</colormode>\n<renderintent>CAD</renderintent>\n<mediatype>Film4CAD</mediatype>\n"
         "<mediasource>Auto</mediasource>\n<economymode>On</economymode>\n"
         "<finishstackmode>Bin1</finishstackmode>\n"},
        {"RGB, an unknown intent, paper 7",
         [](ftpQueryList& j) {
             // Outside the intents named by the other cases. The ticket then carries the same
             // intent as for 2, not an empty element.
             j.hotFolder.colorModeColor = 9;
             // Gives Bond, the same as a paper type left unset, whereas 5 and 6 have names of
             // their own.
             j.hotFolder.paperType = 7;
             j.hotFolder.stackerMode = 2;
         },
         "<colormode>RGB</colormode>\n<renderintent>RelativeColorimetric</renderintent>\n"
         "<mediatype>Bond</mediatype>\n<mediasource>Auto</mediasource>\n<economymode>Off</economymode>\n"
         "<finishstackmode>Bin2</finishstackmode>\n"},
        {"Gray, mono; stacker 3 has no element",
         [](ftpQueryList& j) {
             j.hotFolder.colorMode = 1;
             // Under RGB this 1 would give Perceptual. The expected Mono shows that a gray job
             // does not take its intent from this field.
             j.hotFolder.colorModeColor = 1;
             j.hotFolder.paperType = 1;
             j.hotFolder.stackerMode = 3;
         },
         "<colormode>Gray</colormode>\n<renderintent>Mono</renderintent>\n<mediatype>Coated</mediatype>\n"
         "<mediasource>Auto</mediasource>\n<economymode>Off</economymode>\n"},
        {"Gray, line art",
         [](ftpQueryList& j) {
             j.hotFolder.colorMode = 1;
             // This is the field that decides the gray intent: left alone it gives Mono in the
             // case above, with 1 it gives MonoLineArt.
             j.hotFolder.colorModeBW = 1;
             j.hotFolder.paperType = 6;
         },
         "<colormode>Gray</colormode>\n<renderintent>MonoLineArt</renderintent>\n<mediatype>RIPSW</"
         "mediatype>\n"
         "<mediasource>Auto</mediasource>\n<economymode>Off</economymode>\n"
         "<finishstackmode>UsePrinterSetting</finishstackmode>\n"},
        {"CMYK has no intent",
         [](ftpQueryList& j) {
             j.hotFolder.colorMode = 2;
             // Set so that the missing renderintent element can be put down to CMYK and not to an
             // unset intent.
             j.hotFolder.colorModeColor = 1;
             j.hotFolder.paperType = 2;
         },
         "<colormode>CMYK</colormode>\n<mediatype>Glossy</mediatype>\n"
         "<mediasource>Auto</mediasource>\n<economymode>Off</economymode>\n"
         "<finishstackmode>UsePrinterSetting</finishstackmode>\n"},
        {"colour managed by the server: the media name",
         [](ftpQueryList& j) {
             // With this flag the text in iccfilename is written as the name element, ahead of
             // colormode. The next case sets the text without the flag and expects no such
             // element.
             j.hotFolder.isExternalCMS = 1;
             CopyToFixed(j.hotFolder.iccfilename, QStringLiteral("Matte 120g"));
             j.hotFolder.colorModeColor = 1;
         },
         "<name>Matte 120g</name>\n<colormode>RGB</colormode>\n<renderintent>Perceptual</renderintent>\n"
         "<mediatype>Bond</mediatype>\n<mediasource>Auto</mediasource>\n<economymode>Off</economymode>\n"
         "<finishstackmode>UsePrinterSetting</finishstackmode>\n"},
        {"a profile name without external colour management is not written",
         [](ftpQueryList& j) {
             CopyToFixed(j.hotFolder.iccfilename, QStringLiteral("profile"));
             j.hotFolder.colorModeColor = 4;
             // Collate and reverse are both on here, yet no line for them is expected, because the
             // job's collateLines is not set. The last case is the counterpart.
             j.hotFolder.collate = 1;
             j.hotFolder.reverse = 1;
         },
         "<colormode>RGB</colormode>\n<renderintent>None</renderintent>\n<mediatype>Bond</mediatype>\n"
         "<mediasource>Auto</mediasource>\n<economymode>Off</economymode>\n"
         "<finishstackmode>UsePrinterSetting</finishstackmode>\n"},
        {"collate and reverse lines with the job's flag",
         [](ftpQueryList& j) {
             // Brings in both lines at once. Reverse is not set in this case and is still written,
             // as Off.
             j.collateLines = 1;
             j.hotFolder.colorModeColor = 2;
             j.hotFolder.collate = 1;
         },
         "<colormode>RGB</colormode>\n<renderintent>RelativeColorimetric</renderintent>\n"
         "<mediatype>Bond</mediatype>\n<mediasource>Auto</mediasource>\n<economymode>Off</economymode>\n"
         "<finishstackmode>UsePrinterSetting</finishstackmode>\n<collate>On</collate>\n<reverse>Off</"
         "reverse>\n"},
    };
    for (const Case& c : cases) {
        // A new record for each case, so no field set by one case reaches the next.
        ftpQueryList job = Job();
        c.set(job);
        EXPECT_EQ(Ticket(job).toStdString(), (QByteArray(kHead) + c.middle + kDefaults).toStdString())
            << c.what;
    }
}

// Goes through three states of the file in one test: CP932, UTF-8 and absent. Each ticket must
// follow the file as it is at that moment, so values kept from an earlier read would fail here.
TEST(JobTicket, AdditionalElementsComeFromAdditionalIni) {
    // The same lines as in the first golden case, because Job() is used unchanged.
    const QByteArray middle =
        "<colormode>RGB</colormode>\n<renderintent>Saturation</renderintent>\n"
        "<mediatype>Bond</mediatype>\n<mediasource>Auto</mediasource>\n"
        "<economymode>Off</economymode>\n<finishstackmode>UsePrinterSetting</finishstackmode>\n";
    // Written by a Japanese Windows machine: CP932, CR LF, keys in another case, one key missing,
    // blanks and quotes around values, another section with the same keys.
    WriteIni(EncodeCp932(QStringLiteral("[Other]\r\nrotation=Wrong\r\n[xml]\r\n ROTATION = 90 \r\n"
                                        "; justification=Left\r\nignorepapermargins=\"Off\"\r\n"
                                        "justification=右寄せ\r\nifmismatch=Ignore\r\n")));
    // The section [xml] and the key ROTATION match despite their case, and the blanks around 90
    // and the quotes around Off are dropped. The line starting with a semicolon is ignored, so
    // justification comes from the later line. The key ifoffline is missing and keeps Wait, and
    // rotation=Wrong in [Other] has no effect.
    EXPECT_EQ(QString::fromUtf8(Ticket(Job())).toStdString(),
              (QString::fromUtf8(QByteArray(kHead) + middle) +
               QStringLiteral("<rotation>90</rotation>\n<ignorepapermargins>Off</ignorepapermargins>\n"
                              "<justification>右寄せ</justification>\n<ifoffline>Wait</ifoffline>\n"
                              "<ifmismatch>Ignore</ifmismatch>\n</qzjobinfo>"))
                  .toStdString());
    // UTF-8 is read as it is.
    WriteIni(QStringLiteral("[XML]\nrotation=縦\n").toUtf8());
    EXPECT_TRUE(QString::fromUtf8(Ticket(Job())).contains(QStringLiteral("<rotation>縦</rotation>\n")));
    // Without the file: the five defaults, and no line feed after the last line.
    RemoveIni();
    // Back to the defaults after two files with other values.
    EXPECT_EQ(Ticket(Job()).toStdString(), (QByteArray(kHead) + middle + kDefaults).toStdString());
    // Cutting the 12 characters of the closing tag leaves the elements alone, so this text, unlike
    // the whole ticket, does end with a line feed.
    EXPECT_EQ(GetAdditionalTicketElements(),
              QString::fromLatin1(QByteArray(kDefaults).chopped(int(strlen("</qzjobinfo>")))));
}

TEST(JobTicket, OwnerIsWrittenInUtf8AndEscaped) {
    RemoveIni();
    ftpQueryList job = Job();
    job.SetOwnerName(QStringLiteral("設計部"));
    const QByteArray japanese = Ticket(job);
    // The XML declaration must be the very first bytes, with no byte order mark before it.
    EXPECT_FALSE(japanese.startsWith("\xEF\xBB\xBF"));
    // Three characters of three bytes each in UTF-8, written directly and not as character
    // references.
    EXPECT_TRUE(japanese.contains("<owner>\xE8\xA8\xAD\xE8\xA8\x88\xE9\x83\xA8</owner>\n"));

    job.SetOwnerName(QStringLiteral("A&B <x>"));
    const QByteArray ticket = Ticket(job);
    // The ampersand must be escaped before the angle brackets, or once only in a single pass.
    // Otherwise the < would come out as &amp;lt;.
    EXPECT_TRUE(ticket.contains("<owner>A&amp;B &lt;x&gt;</owner>\n"));
    const QString file = testenv::NewFolder() + QStringLiteral("/ticket.xml");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ticket);
    // Closing flushes the buffered bytes, so xmllint finds the complete ticket on disk.
    f.close();
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
    ASSERT_TRUE(testenv::FinishProcess(lint));
    // xmllint ends with a nonzero code when the document is not well formed, and --noout keeps it
    // from echoing the document.
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    // Read back by an XML reader, the owner is the text it was.
    QProcess read;
    read.start(QStringLiteral("xmllint"),
               {QStringLiteral("--xpath"), QStringLiteral("string(/qzjobinfo/owner)"), file});
    ASSERT_TRUE(testenv::FinishProcess(read));
    // trimmed() takes off the line end that xmllint may print after the string.
    EXPECT_EQ(read.readAllStandardOutput().trimmed(), QByteArray("A&B <x>"));
}

// Characters that no XML document may hold, from additional.ini or an owner name, are left out:
// the ticket stays readable and keeps the rest of each value.
TEST(JobTicket, CharactersXmlCannotHoldAreLeftOut) {
    // The literal is split after \x01 because a hex escape would otherwise swallow the digit 0
    // that follows. The control characters must go, turning the value into 90, and so must U+FFFF
    // before Left. The four-byte character after Left is allowed in XML and must stay. QString
    // holds it as two surrogates, so a filter that looks at single UTF-16 units would lose it.
    WriteIni("[XML]\nrotation=9\x01"
             "0\x0b\njustification=\xef\xbf\xbfLeft\xf0\x9f\x93\x84\n");
    ftpQueryList job = Job();
    // Split for the same reason: b is a hex digit and would become part of the escape.
    job.SetOwnerName(QStringLiteral("a\x1b"
                                    "b"));
    // The test chart ticket is built by another function, so it is held to the same rules with its
    // own owner text.
    for (const QByteArray& ticket : {Ticket(job), BuildTestChartTicketText(QStringLiteral("testchart-1.tif"),
                                                                           QStringLiteral("a\x1f"
                                                                                          "b"),
                                                                           0)}) {
        EXPECT_TRUE(ticket.contains("<rotation>90</rotation>")) << ticket.toStdString();
        EXPECT_TRUE(ticket.contains("<justification>Left\xf0\x9f\x93\x84</justification>"))
            << ticket.toStdString();
        // The characters on both sides of the removed one close up, with no blank or substitute
        // between them.
        EXPECT_TRUE(ticket.contains("<owner>ab</owner>")) << ticket.toStdString();
        const QString file = testenv::NewFolder() + QStringLiteral("/ticket.xml");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ticket);
        f.close();
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
        ASSERT_TRUE(testenv::FinishProcess(lint));
        // A single forbidden character left anywhere in the ticket would make xmllint report an
        // error here.
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    }
    // Later tests should not find these values.
    RemoveIni();
}

TEST(JobTicket, TestChartOwnerIsTheApplicationsCurrentOwner) {
    // With no output queue set the name is empty. This has to be checked before the queue is set
    // below.
    EXPECT_EQ(GetTicketOwnerName(), QString());
    struct Owner : COutputQueue {
        QString TicketOwnerName() const override { return QStringLiteral("校正担当"); }
    } app;
    // Hands over the address of a local object, so it has to be taken back before the test ends.
    SetOutputQueue(&app);
    EXPECT_EQ(GetTicketOwnerName(), QStringLiteral("校正担当"));
    // Without this the pointer would outlive app and dangle for whatever asks for the owner next.
    SetOutputQueue(nullptr);
}
