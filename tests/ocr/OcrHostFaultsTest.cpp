// Causes named by the engine with the real Tesseract: a host program that cannot start, a
// language whose data file is no file, a language file just under the largest size taken, and a
// page whose host waits for a processor for longer than the page's time limit.

#include "PoolPages.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrHostWire.h"
#include "ocr/OcrPageText.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A copy of the OCR host that cannot start: the name of the Tesseract library it needs is
// changed in its table of libraries, so that the system's loader ends it before it runs (exit 127).
QString WriteHostWithoutItsLibrary(const QString& to) {
    QByteArray host = testenv::ReadFileBytes(COcrEngine::HostProgramPath());
    const QByteArray needed("libtesseract.so.");
    const qsizetype at = host.indexOf(needed);
    if (at < 0)
        return QString();
    host[at + 3] = 'X'; // "libXesseract.so."
    QFile f(to);
    if (!f.open(QIODevice::WriteOnly) || f.write(host) != host.size())
        return QString();
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return to;
}

// Puts another host program in place for the engines of this process while it lives.
struct HostProgramGuard {
    explicit HostProgramGuard(const QString& path) { COcrEngine::SetHostProgramForTest(path); }
    ~HostProgramGuard() { COcrEngine::SetHostProgramForTest(QString()); }
};

// Restores the process's OCR setting after a test.
struct OcrSettingsGuard {
    COcrSettings saved = GetOcrSettings();
    ~OcrSettingsGuard() { SetOcrSettings(saved); }
};

// The sound language file with its network (part 17) overwritten with noise.
QByteArray WithNetworkOfNoise(QByteArray data) {
    int32_t entries = 0;
    std::memcpy(&entries, data.constData(), 4);
    int64_t start = -1, end = data.size();
    std::memcpy(&start, data.constData() + 4 + 8 * 17, 8);
    for (int next = 18; next < entries; ++next) {
        int64_t at = -1;
        std::memcpy(&at, data.constData() + 4 + 8 * next, 8);
        if (at >= 0) {
            end = at;
            break;
        }
    }
    if (entries <= 17 || start < 0)
        return QByteArray();
    uint32_t seed = 5;
    for (int64_t i = start; i < end; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[qsizetype(i)] = char(seed >> 24);
    }
    return data;
}

} // namespace

// A host that cannot start (a library it needs is missing) is named as the program, not as
// damaged data; the data is not held against it, and once the host starts again the same process
// loads the same data.
TEST(OcrTextLayerFaults, OcrProgramThatCannotStartLeavesTheDataSound) {
    const QString folder = testenv::NewFolder();
    const QString broken = WriteHostWithoutItsLibrary(folder + QStringLiteral("/velmora-ocr"));
    ASSERT_FALSE(broken.isEmpty());
    {
        QProcess run;
        run.start(broken, {QStringLiteral("1")});
        ASSERT_TRUE(testenv::FinishProcess(run));
        ASSERT_EQ(run.exitCode(), 127) << "the loader ends the host before it runs";
    }
    const QString data = COcrEngine::DefaultDataPath();
    {
        HostProgramGuard host(broken);
        for (const char* languages : {"eng", "jpn+eng"}) {
            SCOPED_TRACE(languages);
            COcrEngine engine;
            EXPECT_EQ(engine.Load(QLatin1String(languages), data), OcrHostMissing);
            EXPECT_TRUE(COcrEngine::DamagedLanguages(QLatin1String(languages), data).isEmpty());
            const QString said = OcrResultText(OcrHostMissing, QLatin1String(languages));
            EXPECT_EQ(said, LoadResString(7920, broken));
        }
    }
    COcrEngine engine;
    EXPECT_EQ(engine.Load(QStringLiteral("jpn+eng"), data), OcrOk);
    EXPECT_TRUE(COcrEngine::DamagedLanguages(QStringLiteral("jpn+eng"), data).isEmpty());
    testenv::RemoveNewFolders();
}

// A language of the list whose data file is no file (a FIFO) or a link that leads nowhere (a
// loop, a link to nothing) is named alone as missing; the other language is not blamed, and
// nothing waits on the FIFO.
TEST(OcrTextLayerFaults, LanguageWithoutAFileIsNamedAlone) {
    OcrSettingsGuard settings;
    const QString jpn = COcrEngine::DefaultDataPath() + QStringLiteral("/jpn.traineddata");
    ASSERT_TRUE(QFileInfo(jpn).isFile());
    enum class Fault { Fifo, LinkLoop, LinkToNothing };
    struct Case {
        const char* name;
        Fault fault;
    };
    for (const Case& c : {Case{"FIFO", Fault::Fifo}, Case{"link loop", Fault::LinkLoop},
                          Case{"link to nothing", Fault::LinkToNothing}}) {
        SCOPED_TRACE(c.name);
        const QString data = testenv::NewFolder(QStringLiteral("tessdata"));
        ASSERT_TRUE(QFile::link(jpn, data + QStringLiteral("/jpn.traineddata")));
        const QByteArray eng = QFile::encodeName(data + QStringLiteral("/eng.traineddata"));
        switch (c.fault) {
        case Fault::Fifo:
            ASSERT_EQ(::mkfifo(eng.constData(), 0600), 0);
            break;
        case Fault::LinkLoop:
            ASSERT_EQ(::symlink("eng.traineddata", eng.constData()), 0);
            break;
        case Fault::LinkToNothing:
            ASSERT_EQ(::symlink("gone.traineddata", eng.constData()), 0);
            break;
        }
        const QString list = QStringLiteral("jpn+eng");
        COcrEngine engine;
        EXPECT_EQ(engine.Load(list, data), OcrMissingLanguage);
        COcrSettings s = pooltest::English();
        s.languages = list;
        s.dataPath = data;
        SetOcrSettings(s);
        EXPECT_EQ(OcrResultText(OcrMissingLanguage, list), LoadResString(2962, QStringLiteral("eng")));
    }
    testenv::RemoveNewFolders();
}

// A language file just under the largest size taken, whose network is noise, is loaded once:
// alone it is named damaged without a second load, and beside a sound language only the sound
// one is tried alone. The host's memory in the load stays within the load's bound.
TEST(OcrTextLayerFaults, LanguageFileJustUnderTheSizeLimitIsLoadedOnceWithinTheBound) {
    const QByteArray noisy = WithNetworkOfNoise(
        testenv::ReadFileBytes(COcrEngine::DefaultDataPath() + QStringLiteral("/eng.traineddata")));
    ASSERT_FALSE(noisy.isEmpty());
    const QString jpn = COcrEngine::DefaultDataPath() + QStringLiteral("/jpn.traineddata");
    struct Case {
        const char* languages;
        int hosts; // started for the load and for finding the damaged file
    };
    for (const Case& c : {Case{"eng", 1}, Case{"jpn+eng", 2}}) {
        SCOPED_TRACE(c.languages);
        const QString data = testenv::NewFolder(QStringLiteral("tessdata"));
        ASSERT_TRUE(QFile::link(jpn, data + QStringLiteral("/jpn.traineddata")));
        QFile f(data + QStringLiteral("/eng.traineddata"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(noisy), noisy.size());
        ASSERT_TRUE(f.resize(COcrEngine::kMaxLanguageFileBytes - (int64_t(1) << 20)));
        f.close();
        // Its table and recoder are sound: only a load finds it damaged.
        ASSERT_TRUE(COcrEngine::DamagedLanguages(QLatin1String(c.languages), data).isEmpty());
        const int before = COcrEngine::HostsStarted();
        COcrEngine engine;
        EXPECT_EQ(engine.Load(QLatin1String(c.languages), data), OcrDamagedLanguage);
        EXPECT_EQ(COcrEngine::HostsStarted() - before, c.hosts);
        EXPECT_EQ(COcrEngine::DamagedLanguages(QLatin1String(c.languages), data),
                  QStringList{QStringLiteral("eng")});
        // The host said how far it got: never past the bound a load has beyond what it held.
        EXPECT_GT(engine.PeakBytes(), 0);
        EXPECT_LT(engine.PeakBytes(), ocrwire::kMaxLoadBytes + (int64_t(128) << 20));
        QFile::remove(data + QStringLiteral("/eng.traineddata"));
    }
    testenv::RemoveNewFolders();
}

// A page's time limit is the processor time it takes: a host held off the processor for longer
// than the limit (as on a busy machine; here stopped while it reads) reads the page with its text.
TEST(OcrTextLayerFaults, PageWaitingForAProcessorKeepsItsText) {
    CPageBitmap page = pooltest::LetterPage();
    ASSERT_TRUE(page.IsAllocated());
    COcrEngine engine;
    ASSERT_EQ(engine.Load(QStringLiteral("eng"), QString()), OcrOk);
    const pid_t host = engine.HostProcess();
    ASSERT_GT(host, 0);
    // Far more than the page takes of a processor, and less than the host is held off.
    constexpr int kLimitMs = 20000;
    std::thread resume;
    auto holdOff = [&] {
        ::kill(host, SIGSTOP);
        resume = std::thread([host] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 3000));
            ::kill(host, SIGCONT);
        });
    };
    OcrPageText text;
    const int rc = engine.Recognize(page, kLimitMs, nullptr, text, holdOff);
    if (resume.joinable())
        resume.join();
    EXPECT_EQ(rc, OcrOk);
    EXPECT_TRUE(std::any_of(text.words.begin(), text.words.end(),
                            [](const OcrWord& w) { return w.text == QLatin1String("delivery"); }));
}
