// The stop button of the scan-settings window against a network scanner that stops answering: SANE's
// own escl backend against the loopback eSCL server, which takes the second page request and
// answers nothing. The window's stop waits for the session as it always does, the session gives the
// scanner up at its deadline, and the window is ready for the next scan, which reads again once the
// scanner answers.
#include "ScanStartFixture.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "support/SaneTestBackend.h"
#include "support/TestEscl.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <chrono>
#include <iostream>

using namespace scanpreftest;

namespace {

class EsclStopFromWindow : public ScanStartFixture {
protected:
    void SetUp() override {
        ScanStartFixture::SetUp();
        CScanPrefView::SetScanThreadSetup({}); // the engine's own driver session
        m_before = qgetenv("SANE_CONFIG_DIR");
        ASSERT_TRUE(m_scanner.Start());
        m_scanner.LoadFeeder(5);
        const QString folder = testenv::NewFolder(QStringLiteral("escl-conf"));
        ASSERT_TRUE(m_scanner.WriteConfig(folder));
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(folder));
        sanetest::DriveDevice(m_scanner.SaneName());
    }
    void TearDown() override {
        ScanStartFixture::TearDown();
        praxssane::AbandonLookups(); // the spare host knows the private folder only
        sanetest::DriveDevice(QString());
        qputenv("SANE_CONFIG_DIR", m_before);
        m_scanner.Stop();
    }
    // Pumps until the scanner has taken the request it does not answer.
    bool WaitStalled() {
        bool busy = false;
        return WaitWithMessagePump([this] { return m_scanner.Stalled(); }, busy, testenv::kWaitDeadlineMs,
                                   20) == PumpWaitResult::Done;
    }
    QStringList PageFiles() const {
        return QDir(saveFolder).entryList({QStringLiteral("*.tif")}, QDir::Files);
    }

    CTestEsclServer m_scanner;
    QByteArray m_before;
};

TEST_F(EsclStopFromWindow, StopNamesTheScannerAndTheNextScanReadsAgain) {
    if (qEnvironmentVariableIsSet("PRAXSDRV_SANE_INPROCESS"))
        GTEST_SKIP() << "a backend in this process cannot be given up (PRAXSDRV_SANE_INPROCESS)";
    P().m_preview = 0;
    P().m_outputType = 0; // TIFF
    m_scanner.StallAt(CTestEsclServer::Request::NextDocument, 2);
    testenv::ExpectBoxes({IDOK, IDOK});

    Click();
    ASSERT_TRUE(engine.m_scanning.load());
    ASSERT_TRUE(WaitStalled()) << "the second page request never came";
    const auto stopAt = std::chrono::steady_clock::now();
    Click(); // 読み取り中止: returns once the session has ended
    std::cout << "[ stop     ] from the window: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       stopAt)
                     .count()
              << " ms from the stop to the window's end of it" << std::endl;
    EXPECT_EQ(CScanPrefView::CurrentScanThread(), nullptr);
    EXPECT_FALSE(engine.m_scanning.load());
    EXPECT_EQ(StartButton()->text(), QStringLiteral("読み取り開始"));
    EXPECT_TRUE(StartButton()->isEnabled());
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7827}) << "one message";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(m_scanner.SaneName())) << text.toStdString();
    EXPECT_EQ(PageFiles(), QStringList{QStringLiteral("a.tif")});

    // The scanner answers again: the next scan from the window reads the names left, b and c,
    // and ends at the list's end (2119) as a scan does.
    m_scanner.Release();
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    Click();
    ASSERT_TRUE(WaitThreadEnd());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2119});
    EXPECT_EQ(PageFiles(),
              (QStringList{QStringLiteral("a.tif"), QStringLiteral("b.tif"), QStringLiteral("c.tif")}));
}

} // namespace
