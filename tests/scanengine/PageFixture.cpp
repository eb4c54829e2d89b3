/*
 * Runs whole scans on a scan thread against the simulated scanner and records what the scan asks
 * of its owner and preview. SetUp puts the device, the shared host values and the settings into a
 * known state, Feed loads the sheets, and RunScan starts the thread and waits for its end.
 * Meanwhile the session's sleeps on the test clock drive the script: they hand out preview answers
 * that were waiting and clear m_scanning once the feeder is empty. Hooks installed on the device
 * capture the fixture, so TearDown has to take them out again.
 */
#include "PageFixture.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "formats/FormatSettings.h"
#include "formats/TIFFUty.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace pagetest {

int Scanning() {
    return DefaultScanEngineHost().m_scanning.load();
}

QString NewestWorkPage() {
    // A work page is named by the time its name was drawn (vlYYYYMMDDhhmmssmmm.tif, each later
    // than the one before), so the last name is the newest page. The files' own times would say
    // which file was written last, and reading ahead writes the next sheet's file while the page
    // before is still being handled.
    static const QRegularExpression drawn(QStringLiteral("^vl[0-9]{17}\\.tif$"));
    const QFileInfoList files = QDir(GetLogWorkPath()).entryInfoList({"vl*.tif"}, QDir::Files, QDir::Name);
    // The glob also lets through names such as vl12.tif, which the pattern then skips.
    for (auto it = files.crbegin(); it != files.crend(); ++it)
        if (drawn.match(it->fileName()).hasMatch())
            return it->filePath();
    return QString();
}

bool WriteConverterStandIn(const QString& tools, const QString& pageScript) {
    const auto write = [&](const QString& name, const QString& text) {
        QFile f(tools + "/" + name);
        // The sizes compared are UTF-8 bytes, which is what write returns, not characters. The
        // execute bit is needed because vl3conv runs the page script by its path.
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size() &&
               f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    // The scan starts its converter once with --serve and writes it a line of tab-separated
    // arguments for each page; each is acknowledged with "+" and answered with the page's exit
    // code.
    const QString serve = QStringLiteral(R"(#!/bin/sh
page="$(dirname "$0")/vl3conv-page"
[ "$1" = --serve ] || exec "$page" "$@"
tab=$(printf '\t')
while IFS="$tab" read -r a b c d; do
  printf +
  "$page" "$a" "$b" "$c" "$d" </dev/null >&2
  rc=$?
  [ $rc -gt 128 ] && kill -9 $$
  echo $rc
done
)");
    return write(QStringLiteral("vl3conv-page"), pageScript) && write(QStringLiteral("vl3conv"), serve);
}

// ---------------------------------------------------------------- preview

void ScriptedPreview::ShowPreview() {
    ++shows;
    visible = true;
    calls.push_back("Show");
    // Once the script is used up the dialog counts as shown but gets no answer here.
    if (steps.empty())
        return;
    const Step s = steps.front();
    steps.pop_front();
    if (s.afterReadAhead == 0) {
        answer.Set(s.answer);
    } else {
        // The count is stored before the answer, because Poll on the scan thread takes a
        // non-negative m_pending to mean that both are ready. The other way round it could test
        // the new answer against the previous step's count.
        m_pendingAfter.store(s.afterReadAhead);
        m_pending.store(s.answer);
    }
}

// Gives the waiting answer, or leaves it for the next sleep. A step {1, 2} stays pending while
// zero or one page is read ahead and is answered at two; m_pending is -1 when nothing waits.
void ScriptedPreview::Poll() {
    const int code = m_pending.load();
    if (code < 0 || !doc || doc->m_readAheadCount.load() < m_pendingAfter.load())
        return;
    if (answerWhen && !answerWhen())
        return;
    // Cleared before the answer is set: the answer may lead the UI thread to show the next page
    // and store a new pending answer, which a later clearing would wipe out.
    m_pending.store(-1);
    answer.Set(code);
}

int ScriptedPreview::PreparePreview(const QString&) {
    calls.push_back("PreparePreview");
    // A fresh state for each page keeps the edited mark of the page before from carrying over.
    state = PreviewPageState{};
    state.keepConfirming = 1;
    return 1;
}

int ScriptedPreview::DisposePreview() {
    calls.push_back("DisposePreview");
    return 1;
}

int ScriptedPreview::RequestSave() {
    calls.push_back("RequestSave");
    visible = false;
    answer.Set(1);
    return 1;
}

int ScriptedPreview::SaveToFile(const QString& path, int* width, int* height) {
    calls.push_back("SaveToFile");
    // With failWriteBacks at 2, the first two calls return 0 and leave savedTo and the size
    // outputs untouched; the third succeeds.
    if (failWriteBacks > 0) {
        // As the dialog does: it tells why, and the page file stays as it was.
        --failWriteBacks;
        AppMessageBoxId(2003, MB_OK | MB_ICONERROR);
        return 0;
    }
    savedTo = path;
    // The viewer writes the page back as it stands; its size comes from the file.
    int bpp = 0, palette = 0, dpi = 0;
    CTIFFUty::GetImageInfo(path, &bpp, &palette, width, height, &dpi);
    return 1;
}

int ScriptedPreview::ExecDespeckleAutoDeskew(int) {
    calls.push_back("DespeckleAutoDeskew");
    state.pageEdited = 1;
    return 1;
}

int ScriptedPreview::ExecDespeckle(int) {
    calls.push_back("Despeckle");
    state.pageEdited = 1;
    return 1;
}

int ScriptedPreview::ExecAutoDeskew() {
    calls.push_back("AutoDeskew");
    // With deskewEdits off the request is still recorded, but the page does not become edited
    // through it.
    if (deskewEdits)
        state.pageEdited = 1;
    return 1;
}

int ScriptedPreview::ExecRotate(int) {
    calls.push_back("Rotate");
    state.pageEdited = 1;
    return 1;
}

void ScriptedPreview::EnableScanAgain(bool enable) {
    calls.push_back(enable ? "ScanAgainOn" : "ScanAgainOff");
}

// ---------------------------------------------------------------- owner

RecordingOwner::RecordingOwner() {
    // The preview counts its off-thread calls in the owner's counter, so the single check in
    // RunScan covers both.
    scripted.offUiThread = &offUiThread;
    scripted.doc = &doc;
    // Rows run from page001 to page020, as many as the m_nameCount that SetUp sets. The multipage
    // column holds the same name in each row.
    for (int i = 0; i < 20; ++i) {
        names.append(QStringLiteral("page%1").arg(i + 1, 3, 10, QLatin1Char('0')));
        multipageNames.append(QStringLiteral("Plan"));
    }
    hotFolder.Init();
}

PreviewHost* RecordingOwner::Preview() {
    TestOwner::Preview();
    return hasPreview ? &scripted : nullptr;
}

QString RecordingOwner::NameListText(int row, int column) {
    // The hook runs before the lookup, so a test can change the name that this very call returns.
    // A row outside the list gives an empty name.
    if (onNameListText)
        onNameListText(row);
    const QStringList& list = column == 2 ? multipageNames : names;
    return row >= 0 && row < list.size() ? list[row] : QString();
}

void RecordingOwner::SetNameListText(int row, int column, const QString& text) {
    QStringList& list = column == 2 ? multipageNames : names;
    if (row >= 0 && row < list.size())
        list[row] = text;
}

void RecordingOwner::QueueOutputBySize(int length, int width, const ftpQueryList& job) {
    bySize.push_back({length, width, job});
    if (onBySize)
        onBySize();
}

hotFolderServerList RecordingOwner::GetHotFolderSetting() {
    // Asking for the settings also updates the copies in the parameters, so code that needs
    // m_copies must ask first.
    param.m_copies = copiesEdit;
    return hotFolder;
}

QString RecordingOwner::PrepareOutputFolder() {
    return doc.m_outputFolder;
}

void RecordingOwner::ShowNameRow(int row, bool) {
    shownRows.push_back(row);
}

int RecordingOwner::TakePreviewState() {
    return param.m_currentIndex + 1; // the start-row edit shows the session's row
}

void RecordingOwner::AddLogRow(const ScanLogRowData& row) {
    // The hook runs before the row is stored and so still sees the log without it.
    if (onLogRow)
        onLogRow();
    rows.push_back(row);
    events.push_back("LogRow");
}

void RecordingOwner::OnScanFinished() {
    boxesAtScanFinished = testenv::Boxes().size();
    events.push_back("OnScanFinished");
}

void RecordingOwner::SendCopiesToHotFolder() {
    events.push_back("SendCopiesToHotFolder");
}

void RecordingOwner::TerminateScan() {
    events.push_back("TerminateScan");
}

void RecordingOwner::ControlSysMenu(int wParam, long lParam) {
    TestOwner::ControlSysMenu(wParam, lParam);
    events.push_back("RQ9(" + std::to_string(wParam) + ")");
}

void RecordingOwner::ShowStatusText(int stringId, long lParam) {
    TestOwner::ShowStatusText(stringId, lParam);
    // A repeated text 600 overwrites the count, so the last one decides.
    if (stringId == 600)
        boxesAtStop = testenv::Boxes().size();
}

// ---------------------------------------------------------------- fixture

praxssim::SheetDescription A6Sheet(praxssim::SheetFaults faults) {
    praxssim::SheetDescription s;
    s.name = "a6";
    // The same size as the custom page size in SetUp; change both together.
    s.widthMm = 105;
    s.lengthMm = 148;
    s.generate.textLines = 3;
    s.generate.greyRamp = true;
    s.generate.colourBars = true;
    s.generate.redMarks = 2;
    s.faults = faults;
    return s;
}

void PageTest::SetUp() {
    praxssim::ResetDevice();
    praxssim::Timing timing;
    timing.idlePollPauseMs = 0;
    praxssim::SetTiming(timing);
    // The device reads the same clock as the session, so simulated time advances for both alike.
    praxssim::SetClock([this] { return clock.now.load(); });
    clock.onSleep = [this](int64_t elapsed) {
        owner.scripted.Poll();
        // The user's stop once the feeder is empty and no page waits: a session waits for the
        // next sheet until it is stopped.
        CScanEngineHostValues& h = DefaultScanEngineHost();
        // All three conditions are needed: the feeder is already empty while the last page is
        // still in a scanner call or waiting in the preview, and stopping then would cut into that
        // page.
        if (autoStop && praxssim::SheetsInFeeder() == 0 && !h.m_previewWaiting.load() &&
            !h.m_inScannerCall.load())
            h.m_scanning = 0;
        // Runs last, so a test's hook sees the effect of the poll and of the automatic stop.
        if (onSleep)
            onSleep(elapsed);
    };
    Feed(1);
    SetScanEngineHost(nullptr);
    // These values outlive a single test, so whatever an earlier scan left in them is put back
    // here.
    CScanEngineHostValues& host = DefaultScanEngineHost();
    host.m_settings = ScanEngineSettings{};
    host.m_settings.converterTimeoutMs = testenv::kWaitDeadlineMs;
    host.m_scanning = 0;
    host.m_inScannerCall = 0;
    host.m_previewWaiting = 0;
    host.m_nameListFile = nullptr;
    host.m_lprServer = divFTPserverList{};
    host.m_hotFolderServer.Init();
    host.m_ownerName.clear();
    host.m_destinationAsked = -1;
    host.m_hotFolderSend = {};
    CScanParam& p = owner.param;
    // The plain parameters come first, since the assignments below override some of them.
    enginetest::PlainParams(p);
    p.m_customWidth = 105;
    p.m_customLength = 148;
    p.m_resolution = 100;
    p.m_preview = 0;
    p.m_autoDeskew = 0;
    p.m_despeckle = 0;
    p.m_multipage = 0;
    p.m_saveToSubfolder = 0;
    p.m_currentIndex = 0;
    p.m_nameCount = 20;
    saveFolder = testenv::NewFolder("saved");
    CopyToFixed(p.m_saveFolder, saveFolder);
    CFormatSettings f = GetFormatSettings();
    f.toolsFolder = testenv::InstallDir() + "/tools";
    SetFormatSettings(f);
    // Done last, so that boxes raised during set-up do not enter the owner's counts.
    testenv::ClearBoxes();
}

void PageTest::TearDown() {
    // The clock callback captures this fixture and must be gone before the fixture is destroyed.
    praxssim::SetClock(nullptr);
    praxssim::ResetDevice();
    CTIFFUty::SetFreeSpaceProbe({});
    SetFreeSpaceQueryForTest({});
    CScanPageSession::SetMultipageSplitLimitForTest(0);
    DefaultScanEngineHost().m_hotFolderSend = {};
}

// Feed(3, f) loads a plain sheet, one with faults f and another plain one. With a single sheet the
// faults go unused.
void PageTest::Feed(int sheets, praxssim::SheetFaults faultsOfSecond) {
    std::vector<praxssim::SheetDescription> list;
    for (int i = 0; i < sheets; ++i)
        list.push_back(A6Sheet(i == 1 ? faultsOfSecond : praxssim::SheetFaults{}));
    praxssim::SetRefillSheets(list, true);
    praxssim::SetFeeder(list);
}

void PageTest::RunScan() {
    DefaultScanEngineHost().m_scanning = 1;
    std::unique_ptr<CScanThread> current;
    // The scan needs the test clock: without it no sleep would reach onSleep, so waiting answers
    // and the automatic stop would never come.
    CScanThread::Begin(current, owner, [this](CScanThread& t) { t.SetClock(&clock); });
    ASSERT_TRUE(current->WaitForEnd());
    EXPECT_EQ(current->Running(), 0);
    EXPECT_TRUE(current->FinishedEvent().IsSet());
    CScanThread::Delete(current);
    // Checked after the thread is deleted, so records released only by its destruction count as
    // released.
    EXPECT_EQ(praxssim::LiveRecords(), 0) << "driver records left after the session";
    EXPECT_EQ(owner.offUiThread.load(), 0) << "owner or preview called off the UI thread";
    EXPECT_EQ(DefaultScanEngineHost().m_inScannerCall.load(), 0);
    EXPECT_EQ(DefaultScanEngineHost().m_previewWaiting.load(), 0);
}

QString PageTest::SavedPath(int row, const char* ext) const {
    // Uses the name as it stands now, so a name changed during the scan changes the path; the row
    // must lie within the list.
    return saveFolder + "/" + owner.names[row] + ext;
}

QStringList PageTest::SavedFiles() const {
    return QDir(saveFolder).entryList(QDir::Files, QDir::Name);
}

QString StandInConverter(const QString& argsFile, const QString& body) {
    const QString tools = testenv::NewFolder("tools");
    // Both texts go in through one arg call, so a "%1" inside the body is not replaced. The script
    // overwrites the arguments file on each run, which leaves the last page's arguments in it.
    EXPECT_TRUE(WriteConverterStandIn(
        tools, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n%2\n").arg(argsFile, body)));
    CFormatSettings f = GetFormatSettings();
    f.toolsFolder = tools;
    SetFormatSettings(f);
    return tools + "/vl3conv";
}

} // namespace pagetest
