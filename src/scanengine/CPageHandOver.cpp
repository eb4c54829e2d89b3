#include "scanengine/CPageHandOver.h"

#include "base/CHeldFile.h"
#include "base/SizeUnits.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/PreviewHost.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"

#include <QFile>
#include <algorithm>

using namespace pagelimits;

QString CPageHandOver::PageName() {
    if (m_s.m_ownerKind == ScanOwnerKind::CheckinView)
        return m_jobText;
    const int column = m_s.m_pParam->m_multipage ? 2 : 1;
    const int row = m_s.m_pParam->m_currentIndex;
    QString name;
    m_s.WithOwner([&](ScanOwner& o) { name = o.NameListText(row, column); });
    return name;
}

int CPageHandOver::PostPage() {
    // Pages whose saves ended while this one was read are completed first: pages keep their
    // order. A completion that ends the scan drops this page, read meanwhile.
    if (m_s.m_saver.CompleteOverlappedSaves(false))
        return DropPageReadMeanwhile();
    m_s.m_deskewText = m_s.m_despeckleText = LoadResString(61424);
    m_jobText.clear();
    bool hasJob = false;
    if (m_s.m_ownerKind == ScanOwnerKind::CheckinView)
        m_s.WithOwner([&](ScanOwner& o) {
            hasJob = o.HasCheckinJob();
            if (hasJob)
                m_jobText = o.TakeNextJob(m_s.m_fileName);
        });
    if (m_s.m_ownerKind == ScanOwnerKind::Calibration) {
        m_s.SetScanning(0);
        return 1;
    }
    const CScanParam& p = *m_s.m_pParam;
    const bool visible = m_s.PreviewVisible();
    const bool process = p.m_fixedSaveSizeOn || m_s.m_settings.strpatOnScan || visible ||
                         m_s.m_sizeCorrected || m_s.m_pageRotation != 0 || p.m_autoDeskew || p.m_despeckle ||
                         p.m_preview;
    bool showPreview = visible;
    // A page shown or corrected is completed on its own: the saves before it end first, and its
    // page file is decoded now.
    if (process && m_s.m_hasPreview && m_s.m_saver.CompleteOverlappedSaves(true))
        return DropPageReadMeanwhile();
    if (process && m_s.m_hasPreview && !m_s.m_reader.DecodePendingPage())
        return 0;
    if (process && m_s.m_hasPreview) {
        if (AutomaticCorrections(showPreview) == 0)
            return 1;
    }
    if ((showPreview || p.m_preview) && m_s.m_hasPreview)
        return Confirm();
    return HandOverWithoutConfirmation();
}

int CPageHandOver::AutomaticCorrections(bool& showPreview) {
    const CScanParam& p = *m_s.m_pParam;
    const int depthClass = (p.m_colorMode == 0 || p.m_colorMode == 1) ? 1 : 8;
    m_s.WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
    const QString pageName = PageName();
    const QString file = m_s.m_fileName;
    m_s.WithPreview([&](PreviewHost& v) {
        v.SetPageName(pageName);
        v.PreparePreview(file);
        v.EnableControls(false);
    });
    if (showPreview || p.m_preview)
        m_s.Status(61342);
    const int sizeIndex = p.m_despeckleSize;
    const QString despeckle = QStringLiteral("%1x%1").arg(sizeIndex + 1);
    if (depthClass == 1) {
        if (p.m_despeckle && p.m_autoDeskew) {
            m_s.Status(61355);
            m_s.m_deskewText = LoadResString(61426);
            m_s.m_despeckleText = despeckle;
            m_s.WithPreview([&](PreviewHost& v) { v.ExecDespeckleAutoDeskew(sizeIndex); });
        } else if (p.m_despeckle) {
            m_s.Status(2206);
            m_s.m_despeckleText = despeckle;
            m_s.WithPreview([&](PreviewHost& v) { v.ExecDespeckle(sizeIndex); });
        } else if (p.m_autoDeskew) {
            m_s.Status(2207);
            m_s.m_deskewText = LoadResString(61426);
            m_s.WithPreview([](PreviewHost& v) { v.ExecAutoDeskew(); });
        }
    }
    if (p.m_fixedSaveSizeOn) {
        int w = m_s.m_pageWidth, h = m_s.m_pageLines;
        int corrected = 0;
        m_s.WithPreview([&](PreviewHost& v) { corrected = v.ExecResize(&w, &h); });
        if (corrected) {
            m_s.m_pageWidth = w;
            m_s.m_pageLines = h;
        }
        const int keepWidth = m_s.m_widthTenthMm, keepLength = m_s.m_lengthTenthMm;
        m_s.m_pParam->m_fixedSaveSizeOn = 0;
        const quint32 res = static_cast<quint32>(std::max(p.m_resolution, 1));
        m_s.m_widthTenthMm = PixelsToMm(static_cast<quint32>(std::max(m_s.m_pageWidth, 0)), res) * 10;
        m_s.m_lengthTenthMm = PixelsToMm(static_cast<quint32>(std::max(m_s.m_pageLines, 0)), res) * 10;
        m_s.m_sizeCorrected = m_s.ComputeSizeCorrection();
        m_s.m_pParam->m_fixedSaveSizeOn = 1;
        m_s.m_widthTenthMm = keepWidth;
        m_s.m_lengthTenthMm = keepLength;
    }
    if (m_s.m_pageRotation != 0) {
        m_s.Status(2208);
        const int angle = m_s.m_pageRotation == 1 ? 90 : m_s.m_pageRotation == 2 ? 270 : 180;
        m_s.WithPreview([&](PreviewHost& v) { v.ExecRotate(angle); });
        if (m_s.m_pageRotation == 1 || m_s.m_pageRotation == 2)
            std::swap(m_s.m_pageWidth, m_s.m_pageLines);
    }
    if (m_s.m_sizeCorrected) {
        const int* c = m_s.m_sizeCorrections;
        m_s.WithPreview([&](PreviewHost& v) {
            v.ExecCorrectSize(m_s.m_pageWidth, m_s.m_pageLines, c[0], c[1], c[2], c[3], m_s.m_pageRotation);
        });
    }
    const int stampColour = m_s.m_settings.strpatPreview;
    const bool stampOn = m_s.m_settings.strpatOnScan != 0;
    m_s.WithPreview([&](PreviewHost& v) { v.SetStampChoice(stampColour, stampOn); });
    if (stampOn) {
        if (stampColour == 1 && depthClass == 1 && p.GetOutputExtension().contains(QStringLiteral(".kvd")) &&
            !m_s.m_settings.kvdNewApi) {
            m_s.Box(2039, MB_OK | MB_ICONERROR);
            showPreview = true;
        } else if (stampColour != 0 && (p.m_collate || p.m_reverseOrder)) {
            // sorted or reversed copies carry no stamp
        } else {
            int drawn = 1;
            int fits = 1;
            m_s.WithPreview([&](PreviewHost& v) { fits = v.ExecStrpat(&drawn); });
            if (!fits) {
                if (!p.m_preview) {
                    if (m_s.Box(2059, MB_YESNO | MB_ICONQUESTION) == IDYES)
                        showPreview = true;
                } else {
                    m_s.Box(2058, MB_OK);
                }
            } else if (!drawn) {
                m_s.Box(2061, MB_OK);
            }
        }
    }
    m_s.WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
    if (!p.m_preview && !showPreview) {
        m_s.Status(61343);
        PreviewPageState state;
        m_s.WithPreview([&](PreviewHost& v) { state = v.PageState(); });
        if (state.pageEdited) {
            int w = m_s.m_pageWidth, h = m_s.m_pageLines;
            const QString file2 = m_s.m_fileName;
            int written = 0;
            m_s.WithPreview([&](PreviewHost& v) { written = v.SaveToFile(file2, &w, &h); });
            if (!written) {
                // The dialog has told why. Nobody confirms this page, so it ends as not saved: the
                // unedited page is never saved in place of the edit, and the scan stops here. Its
                // row stays free for the next scan.
                m_s.PageFateNotSaved();
                m_s.WithPreview([](PreviewHost& v) {
                    v.EnableControls(true);
                    v.DisposePreview();
                });
                m_s.EndScanAfterThisPage();
                return 0;
            }
            m_s.m_pageWidth = m_s.m_geometry.width = w;
            m_s.m_pageLines = m_s.m_geometry.lines = h;
        }
    }
    m_s.WithPreview([](PreviewHost& v) { v.EnableControls(true); });
    return 1;
}

int CPageHandOver::HandOverWithoutConfirmation() {
    m_s.WithPreview([](PreviewHost& v) {
        v.DisposePreview();
        v.HidePreview();
    });
    m_s.WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
    m_s.Status(61295);
    if (m_s.m_ownerKind == ScanOwnerKind::CheckinView) {
        bool hasJob = false;
        m_s.WithOwner([&](ScanOwner& o) { hasJob = o.HasCheckinJob(); });
        if (hasJob) {
            m_s.AppendToMultipage();
            bool more = true;
            m_s.WithOwner([&](ScanOwner& o) { more = o.OnJobScanned(); });
            if (!more) {
                m_s.EndScanAfterThisPage();
                m_s.WithOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
            }
            return 1;
        }
    }
    if (!m_s.IsScanView())
        return 1;
    m_s.m_saver.SetMayOverlap(true);
    const int saved = m_s.SavePage();
    m_s.m_saver.SetMayOverlap(false);
    if (saved == CPageSaver::kSaveInFlight)
        return 1;                          // completed by a later hand-over or at the session's end
    if (saved == CPageSaver::kSaveDropped) // a page before it ended the scan, or its stream was undecodable
        return m_s.PageFate().Result() == kPageWriteFailed ? 0 : DropPageReadMeanwhile();
    if (saved) {
        HandOverSavedPage();
        return 1;
    }
    if (m_s.PageFate().Result() == kPageSaveFailed)
        return 1;
    m_s.PageFateNotSaved();
    m_s.m_lastPageMark = 1118;
    WriteLogRow();
    NextRow(true);
    return 1;
}

void CPageHandOver::HandOverSavedPage() {
    m_s.PageFateSaved();
    if (!m_s.AppendToMultipage()) {
        m_s.PageFateNotSaved();
        m_s.m_lastPageMark = 1118;
        return;
    }
    NoteInItsFile();
    m_s.CopyOutputs();
    WriteLogRow();
    // Saved without confirmation: its hold ends with its log row.
    if (!m_s.m_pParam->m_multipage)
        m_s.m_saver.ForgetLastSavedFile();
    NextRow(true);
}

int CPageHandOver::Confirm() {
    m_s.Status(61292);
    const QString pageName = PageName();
    m_s.WithPreview([&](PreviewHost& v) { v.SetPageName(pageName); });
    const bool fullColour = m_s.m_pPageParam && m_s.m_pPageParam->m_colorMode == 3;
    for (;;) {
        m_s.m_pPreviewAnswer->Clear();
        m_s.m_host.PreviewWaiting().store(1);
        m_s.WithPreview([&](PreviewHost& v) {
            v.EnableSettingPages(fullColour);
            v.ShowPreview();
        });
        if (m_s.m_performanceTest)
            m_s.LogTiming(QStringLiteral("scanToPreview-201.txt"),
                          QStringLiteral("%1, %2\n")
                              .arg(CScanPageSession::ClockText())
                              .arg(m_s.m_clock->NowMs() - m_s.m_pageStartTicks));
        const QString keptFile = m_s.m_fileName;
        const QString keptNote = m_s.m_pageNote;
        const getWindowParamRec keptGeometry = m_s.m_geometry;
        const int keptWidthMm = m_s.m_widthTenthMm, keptLengthMm = m_s.m_lengthTenthMm;
        const int keptWidth = m_s.m_pageWidth, keptLines = m_s.m_pageLines;
        const CPageFate keptFate = m_s.PageFate();
        int keepReading = m_s.m_reader.ReadingFailed() ? 0 : 1;
        if (m_s.m_reader.ReadingFailed())
            m_s.m_reader.TellReadingStopped();
        while (!m_s.m_pPreviewAnswer->Answered()) {
            // The view's stop while the page waits counts as "stop reading"; after a reading
            // failure the page waits for its answer.
            if (!m_s.Scanning() && !m_s.m_reader.ReadingFailed()) {
                m_s.m_pPreviewAnswer->Set(300);
                break;
            }
            if (keepReading) {
                m_s.m_reader.ReadAheadWhileWaiting(keepReading);
                m_s.m_clock->SleepMs(kAnswerPollReadingMs);
            } else {
                m_s.m_clock->SleepMs(kAnswerPollIdleMs);
            }
            // Pages whose text has come in go into their files while the page on screen waits.
            m_s.m_text.WriteTextReadyPages(CPageTextWriter::QueueWait::None);
            if (!keepReading)
                m_s.WithPreview([](PreviewHost& v) { v.EnableScanAgain(false); });
        }
        m_s.m_fileName = keptFile;
        m_s.m_geometry = keptGeometry;
        m_s.m_widthTenthMm = keptWidthMm;
        m_s.m_lengthTenthMm = keptLengthMm;
        m_s.m_pageWidth = keptWidth;
        m_s.m_pageLines = keptLines;
        m_s.PageFatePutBack(keptFate);
        m_s.m_pageNote = keptNote;

        int startRow = 0;
        m_s.WithOwner([&](ScanOwner& o) {
            startRow = o.TakePreviewState();
            if (m_s.IsScanView())
                o.DisableNameControls();
        });
        m_s.m_host.PreviewWaiting().store(0);
        if (startRow > 0)
            m_s.m_pParam->m_currentIndex = startRow - 1;
        PreviewPageState state;
        m_s.WithPreview([&](PreviewHost& v) { state = v.PageState(); });
        if (state.despeckleDone)
            m_s.m_despeckleText = QStringLiteral("%1x%1").arg(state.despeckleIndex + 1);
        if (state.deskewDone)
            m_s.m_deskewText = LoadResString(61426);

        const int code = m_s.m_pPreviewAnswer->Code();
        if (code == 1) {
            const bool singlePageView =
                !m_s.m_pParam->m_multipage &&
                (m_s.m_ownerKind == ScanOwnerKind::SettingsView ||
                 (m_s.m_ownerKind == ScanOwnerKind::ColourCopyView && m_s.m_pParam->m_saveScans));
            if (singlePageView) {
                const QString target = m_s.TargetFor(true);
                if (m_s.m_saver.SavedInSession(target)) {
                    AppMessageBoxId(2519, MB_OK | MB_ICONERROR, target);
                    continue;
                }
            }
            if (!AfterAnswerSave())
                continue; // the edit was not written back: the page waits for another answer
            break;
        }
        if (code == 2) {
            if (m_s.m_reader.HasReadAhead()) {
                m_s.Box(2041, MB_OK | MB_ICONERROR);
                m_s.PageFateRescanRefused();
                m_s.WithPreview([](PreviewHost& v) { v.EnableControls(true); });
                continue;
            }
            m_s.StorePageSettingsInDoc();
            m_s.PageFateScanAgain();
            m_s.WithPreview([](PreviewHost& v) { v.EnableControls(false); });
            if (m_s.m_ownerKind == ScanOwnerKind::CheckinView)
                m_s.WithOwner([](ScanOwner& o) { o.AbortScanningJob(); });
            break;
        }
        if (code == 4) {
            m_s.PageFateNotSaved();
            if (m_s.m_ownerKind == ScanOwnerKind::CheckinView) {
                bool multipage = false;
                m_s.WithOwner([&](ScanOwner& o) { multipage = o.JobScansMultipage(); });
                if (multipage) {
                    m_s.Box(2045, MB_OK);
                    continue;
                }
                bool goOn = true;
                m_s.WithOwner([&](ScanOwner& o) {
                    goOn = o.SkipCurrentJob();
                    o.AbortScanningJob();
                });
                if (!goOn)
                    m_s.EndScanAfterThisPage();
            }
            m_s.WithPreview([](PreviewHost& v) { v.HidePreview(); });
            m_s.WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
            if (m_s.IsScanView())
                NextRow(false);
            break;
        }
        if (code == 300) {
            m_s.WithPreview([](PreviewHost& v) { v.HidePreview(); });
            m_s.WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
            if (m_s.m_pParam->m_currentIndex > 0)
                --m_s.m_pParam->m_currentIndex;
            m_s.PageFateStopped();
            m_s.m_lastPageMark = 1117;
            m_s.EndScanAfterThisPage();
            // Pages read ahead are not handed over: their files go with the queue.
            m_s.m_reader.DropReadAhead();
            m_s.WithPreview([](PreviewHost& v) { v.DisposePreview(); });
            return 0;
        }
        break;
    }
    PreviewPageState state;
    m_s.WithPreview([&](PreviewHost& v) {
        v.DisposePreview();
        state = v.PageState();
    });
    m_s.m_pParam->m_preview = state.keepConfirming;
    return 1;
}

bool CPageHandOver::AfterAnswerSave() {
    if (m_s.m_ownerKind == ScanOwnerKind::SettingsView || m_s.m_ownerKind == ScanOwnerKind::CheckinView)
        m_s.Status(61295);
    PreviewPageState state;
    m_s.WithPreview([&](PreviewHost& v) { state = v.PageState(); });
    if (state.pageEdited) {
        int w = m_s.m_pageWidth, h = m_s.m_pageLines;
        const QString file = m_s.m_fileName;
        int written = 0;
        m_s.WithPreview([&](PreviewHost& v) { written = v.SaveToFile(file, &w, &h); });
        if (!written)
            return false; // the dialog has shown why; the page file is as it was read
        m_s.m_pageWidth = w;
        m_s.m_pageLines = h;
    }
    m_s.WithPreview([](PreviewHost& v) { v.HidePreview(); });
    bool hasJob = false;
    if (m_s.m_ownerKind == ScanOwnerKind::CheckinView)
        m_s.WithOwner([&](ScanOwner& o) { hasJob = o.HasCheckinJob(); });
    m_s.PageFateConfirmed();
    if (m_s.SavePage()) {
        m_s.PageFateSaved();
        if (!m_s.AppendToMultipage()) {
            m_s.PageFateNotSaved();
            m_s.m_lastPageMark = 1118;
        } else {
            NoteInItsFile();
            m_s.CopyOutputs();
            if (m_s.IsScanView())
                WriteLogRow();
            if (m_s.IsScanView())
                NextRow(true);
        }
    } else if (m_s.PageFate().Result() != kPageSaveFailed) {
        m_s.PageFateNotSaved();
        m_s.m_lastPageMark = 1118;
        if (m_s.IsScanView()) {
            WriteLogRow();
            NextRow(true);
        }
    }
    if (hasJob) {
        bool more = true;
        m_s.WithOwner([&](ScanOwner& o) { more = o.OnJobScanned(); });
        if (!more) {
            m_s.EndScanAfterThisPage();
            m_s.WithOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
        }
    }
    return true;
}

void CPageHandOver::NoteInItsFile() {
    if (m_s.m_text.PageWaits())
        m_s.PageFateWaitingForText();
    else
        m_s.PageFateInFile();
}

bool CPageHandOver::HandOverGoesOn() const {
    return m_s.Scanning() || m_s.m_reader.ReadingFailed();
}

void CPageHandOver::NextRow(bool advance) {
    if (!m_s.IsScanView())
        return;
    if (advance)
        ++m_s.m_pParam->m_currentIndex;
    if (m_s.m_pParam->m_currentIndex + 1 > m_s.NameListRowCount()) {
        m_s.m_pParam->m_currentIndex = m_s.NameListRowCount();
        m_s.m_lastPageMark = 1118;
        m_s.EndScanAfterThisPage();
        m_s.m_serialMaxReached = 1;
        m_s.WithOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
    }
    const int row = m_s.m_pParam->m_currentIndex;
    const bool multipage = m_s.m_pParam->m_multipage != 0;
    m_s.WithOwner([&](ScanOwner& o) { o.ShowNameRow(row, multipage); });
}

void CPageHandOver::WriteLogRow() {
    ScanLogRowData row;
    const getWindowParamRec& g = m_s.m_geometry;
    const int values[6] = {g.width, g.lines, g.windowWidth, g.windowLength, g.xResolution, g.bitsPerPixel};
    std::copy(std::begin(values), std::end(values), row.geometry);
    row.pageResult = m_s.PageFate().Result();
    row.note = m_s.m_pageNote;
    row.deskewText = m_s.m_deskewText;
    row.despeckleText = m_s.m_despeckleText;
    row.hasHotFolderResult = m_s.m_ownerKind == ScanOwnerKind::ColourCopyView;
    row.hotFolderResult = m_s.m_hotFolderResult;
    if (m_s.PageFate().Result() == kPageSaved && m_s.m_pParam->m_multipage && m_s.m_pMultipageTarget) {
        row.filePath = m_s.m_pMultipageTarget->Path();
    } else if (m_s.PageFate().Result() == kPageSaved && m_s.m_saver.LastSavedFile()) {
        row.heldFile = m_s.m_saver.LastSavedFile();
        row.filePath = m_s.m_saver.LastSavedFile()->path;
    }
    m_s.m_text.NoteOnRow(row, m_s.PageFate().Result() == kPageSaved, m_s.m_pParam->m_multipage != 0);
    m_s.WithOwner([&](ScanOwner& o) {
        o.AddLogRow(row);
        o.AppendScanLogLine();
    });
}

void CPageHandOver::DrainReadAhead() {
    while (m_s.m_reader.HasReadAhead()) {
        if (!HandOverGoesOn()) {
            m_s.m_reader.DropReadAhead(); // a stop hands over no further page read ahead
            return;
        }
        CPageReader::ReadAheadPage page = m_s.m_reader.TakeReadAhead();
        m_s.m_fileName = page.fileName;
        m_s.m_geometry = page.geometry;
        m_s.m_pageNote = page.note;
        const tagScanParamBlock block = static_cast<const tagScanParamBlock&>(*page.param);
        m_s.WithOwner([&](ScanOwner& o) { o.StorePageSettings(block); });
        const quint32 res = static_cast<quint32>(std::max(page.param->m_resolution, 1));
        m_s.m_widthTenthMm =
            PixelsToMm(static_cast<quint32>(std::max(m_s.m_geometry.windowWidth, 0)), res) * 10;
        m_s.m_lengthTenthMm =
            PixelsToMm(static_cast<quint32>(std::max(m_s.m_geometry.windowLength, 0)), res) * 10;
        m_s.m_pageWidth = m_s.m_geometry.width;
        m_s.m_pageLines = m_s.m_geometry.lines;
        page.param.reset();
        m_s.PageFateRead();
        m_s.m_pageRotation = m_s.GetPageRotation();
        m_s.m_sizeCorrected = m_s.ComputeSizeCorrection();
        int more = m_s.PostPage();
        while (more && m_s.PageFate().Result() == kPageScanAgain) {
            m_s.SetInScannerCall(1);
            if (!m_s.ReScan()) {
                // The rescan was refused: the page comes back with result 7, as in the main loop.
                m_s.SetInScannerCall(0);
                m_s.PageFateRescanRefused();
                more = m_s.PostPage();
                continue;
            }
            if (!m_s.SetWindow(0) || !m_s.GetWindow() || !m_s.Read(0)) {
                m_s.SetInScannerCall(0);
                break;
            }
            m_s.SetInScannerCall(0);
            m_s.m_pageRotation = m_s.GetPageRotation();
            m_s.m_sizeCorrected = m_s.ComputeSizeCorrection();
            more = m_s.PostPage();
        }
        m_s.SetInScannerCall(0);
        m_s.WithPreview([](PreviewHost& v) { v.EnableScanAgain(true); });
        if (!HandOverGoesOn() || !more) {
            m_s.m_reader.DropReadAhead(); // a stop hands over no further page read ahead
            return;
        }
    }
}

int CPageHandOver::DropPageReadMeanwhile() {
    m_s.m_reader.DiscardPendingJpeg();
    QFile::remove(m_s.m_fileName);
    m_s.PageFateStopped();
    return 0;
}
