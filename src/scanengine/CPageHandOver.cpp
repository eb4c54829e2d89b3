/*
 * Carries a page from the end of its reading to its place in a file or its refusal. PostPage is
 * the entry: it corrects the page through the preview host, then either waits for the user's
 * answer in Confirm or goes straight to saving. Both ways end in the same steps, in which the
 * page's fate is set first and the log row and the next name row follow from it. The page fields,
 * the fate and the scan parameters live in the session behind m_host, so the methods pass a page
 * on by writing there and not through arguments. DrainReadAhead puts each queued page in hand and
 * sends it through PostPage again.
 */
#include "scanengine/CPageHandOver.h"

#include "base/CHeldFile.h"
#include "base/SizeUnits.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "scanengine/CPageSaver.h"
#include "scanengine/CPageTextWriter.h"
#include "scanengine/PageLimits.h"
#include "scanengine/PreviewHost.h"
#include "scanengine/ScanEngineHost.h"
#include "scanengine/ScanLogRow.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"

#include <QFile>
#include <algorithm>

using namespace pagelimits;

// In the check-in view this relies on PostPage having filled m_jobText for the same page; without
// a job the name is empty. Elsewhere the name is read from the list at the current row, so it must
// be asked for before NextRow moves on.
QString CPageHandOver::PageName() {
    if (m_host.OwnerKind() == ScanOwnerKind::CheckinView)
        return m_jobText;
    const int column = m_host.Param().m_multipage ? 2 : 1;
    const int row = m_host.Param().m_currentIndex;
    QString name;
    m_host.CallOwner([&](ScanOwner& o) { name = o.NameListText(row, column); });
    return name;
}

// Returns 0 when nothing more is to be handed over, which makes DrainReadAhead drop the rest of
// its queue. A 1 says only that the page has been dealt with: it may still be unsaved or wanted
// from the scanner again, which the caller learns from the fate.
int CPageHandOver::PostPage() {
    // Pages whose saves ended while this one was read are completed first: pages keep their
    // order. A completion that ends the scan drops this page, read meanwhile.
    if (m_host.Saver().CompleteOverlappedSaves(false))
        return DropPageReadMeanwhile();
    // The fields stand for the session's page, not for a copy: what is written here is what
    // WriteLogRow reads later. Both correction texts are set anew for each page, so a page left
    // uncorrected does not show those of the page before.
    PageInHandFields page = m_host.PageInHand();
    page.deskewText = page.despeckleText = LoadResString(61424);
    m_jobText.clear();
    bool hasJob = false;
    if (m_host.OwnerKind() == ScanOwnerKind::CheckinView)
        m_host.CallOwner([&](ScanOwner& o) {
            hasJob = o.HasCheckinJob();
            if (hasJob)
                m_jobText = o.TakeNextJob(page.fileName);
        });
    if (m_host.OwnerKind() == ScanOwnerKind::Calibration) {
        m_host.EndScan();
        return 1;
    }
    const CScanParam& p = m_host.Param();
    const bool visible = m_host.PreviewShown();
    // Decides whether anything has to look at the page's pixels. With all of these off the page is
    // not decoded here and goes undecoded to the saver.
    const bool process = p.m_fixedSaveSizeOn || m_host.Settings().strpatOnScan || visible ||
                         page.sizeCorrected || page.pageRotation != 0 || p.m_autoDeskew || p.m_despeckle ||
                         p.m_preview;
    bool showPreview = visible;
    // A page shown or corrected is completed on its own: the saves before it end first, and its
    // page file is decoded now.
    if (process && m_host.HasPreview() && m_host.Saver().CompleteOverlappedSaves(true))
        return DropPageReadMeanwhile();
    if (process && m_host.HasPreview() && !m_host.DecodePageStream())
        return 0;
    // A 0 means that the corrected page could not be written back. Its fate is set and the end of
    // the scan asked for by then, so the page counts as dealt with.
    if (process && m_host.HasPreview()) {
        if (AutomaticCorrections(showPreview) == 0)
            return 1;
    }
    // showPreview is read again here because the corrections may have turned it on, for instance
    // when the stamp does not fit and the user wants to see the page.
    if ((showPreview || p.m_preview) && m_host.HasPreview())
        return Confirm();
    return HandOverWithoutConfirmation();
}

// Runs the corrections in a fixed order: despeckle and deskew, fixed size, rotation, size
// correction, stamp. Each one works on the page as the step before left it, and the later ones
// take the width and line count from the page fields, so these must be kept up to date in between.
// showPreview can be turned on here but is not turned off. Returns 0 only when the edited page
// could not be written.
int CPageHandOver::AutomaticCorrections(bool& showPreview) {
    PageInHandFields page = m_host.PageInHand();
    CScanParam& p = m_host.Param();
    // Only the difference between 1 and not 1 matters below: 8 also stands for 24-bit colour (mode
    // 3).
    const int depthClass = (p.m_colorMode == 0 || p.m_colorMode == 1) ? 1 : 8;
    m_host.CallOwner([](ScanOwner& o) { o.SetProgressPos(0); });
    const QString pageName = PageName();
    const QString file = page.fileName;
    m_previewHadAPage = true;
    m_host.CallPreview([&](PreviewHost& v) {
        v.SetPageName(pageName);
        v.PreparePreview(file);
        v.EnableControls(false);
    });
    if (showPreview || p.m_preview)
        m_host.ShowStatus(61342);
    // The setting counts from 0 while the text gives the size: index 2 is shown as "3x3".
    const int sizeIndex = p.m_despeckleSize;
    const QString despeckle = QStringLiteral("%1x%1").arg(sizeIndex + 1);
    // Despeckle and deskew are run for one-bit pages only. For grey and colour pages the two
    // settings have no effect here and the row keeps its default texts.
    if (depthClass == 1) {
        if (p.m_despeckle && p.m_autoDeskew) {
            m_host.ShowStatus(61355);
            page.deskewText = LoadResString(61426);
            page.despeckleText = despeckle;
            m_host.CallPreview([&](PreviewHost& v) { v.ExecDespeckleAutoDeskew(sizeIndex); });
        } else if (p.m_despeckle) {
            m_host.ShowStatus(2206);
            page.despeckleText = despeckle;
            m_host.CallPreview([&](PreviewHost& v) { v.ExecDespeckle(sizeIndex); });
        } else if (p.m_autoDeskew) {
            m_host.ShowStatus(2207);
            page.deskewText = LoadResString(61426);
            m_host.CallPreview([](PreviewHost& v) { v.ExecAutoDeskew(); });
        }
    }
    if (p.m_fixedSaveSizeOn) {
        int w = page.pageWidth, h = page.pageLines;
        int corrected = 0;
        m_host.CallPreview([&](PreviewHost& v) { corrected = v.ExecResize(&w, &h); });
        if (corrected) {
            page.pageWidth = w;
            page.pageLines = h;
        }
        // CorrectSize works from the session's fields, so for this one call they describe the
        // resized page, with the fixed size switched off. Flag and measures are put back
        // afterwards, as later steps and pages need the scanned size. For example, 3000 pixels at
        // 300 dpi are 254 mm, which gives 2540 tenths.
        const int keepWidth = page.widthTenthMm, keepLength = page.lengthTenthMm;
        p.m_fixedSaveSizeOn = 0;
        // Keeps a resolution of 0 out of the conversion to millimetres.
        const quint32 res = static_cast<quint32>(std::max(p.m_resolution, 1));
        page.widthTenthMm = PixelsToMm(static_cast<quint32>(std::max(page.pageWidth, 0)), res) * 10;
        page.lengthTenthMm = PixelsToMm(static_cast<quint32>(std::max(page.pageLines, 0)), res) * 10;
        page.sizeCorrected = m_host.CorrectSize();
        p.m_fixedSaveSizeOn = 1;
        page.widthTenthMm = keepWidth;
        page.lengthTenthMm = keepLength;
    }
    // Rotation 1 is 90 degrees, 2 is 270 and any other value but 0 is 180. Only the quarter turns
    // exchange the sides: 2480 x 3508 becomes 3508 x 2480, while a half turn leaves both as they
    // are.
    if (page.pageRotation != 0) {
        m_host.ShowStatus(2208);
        const int angle = page.pageRotation == 1 ? 90 : page.pageRotation == 2 ? 270 : 180;
        m_host.CallPreview([&](PreviewHost& v) { v.ExecRotate(angle); });
        if (page.pageRotation == 1 || page.pageRotation == 2)
            std::swap(page.pageWidth, page.pageLines);
    }
    // Must follow the rotation, since it passes on the width and line count already exchanged
    // there. The flag comes from the caller's CorrectSize or, with a fixed size, from the one
    // above.
    if (page.sizeCorrected) {
        const int* c = page.sizeCorrections;
        m_host.CallPreview([&](PreviewHost& v) {
            v.ExecCorrectSize(page.pageWidth, page.pageLines, c[0], c[1], c[2], c[3], page.pageRotation);
        });
    }
    const int stampColour = m_host.Settings().strpatPreview;
    const bool stampOn = m_host.Settings().strpatOnScan != 0;
    m_host.CallPreview([&](PreviewHost& v) { v.SetStampChoice(stampColour, stampOn); });
    if (stampOn) {
        // This combination gets no stamp: the user is told, and the page is shown even when
        // confirmation is off.
        if (stampColour == 1 && depthClass == 1 && p.GetOutputExtension().contains(QStringLiteral(".kvd")) &&
            !m_host.Settings().kvdNewApi) {
            m_host.ShowBox(2039, MB_OK | MB_ICONERROR);
            showPreview = true;
        } else if (stampColour != 0 && (p.m_collate || p.m_reverseOrder)) {
            // sorted or reversed copies carry no stamp
        } else {
            // A stamp that does not fit is dealt with first; whether it was drawn is asked only
            // when it fits. Both start at 1, so a message appears only when ExecStrpat reports a
            // 0.
            int drawn = 1;
            int fits = 1;
            m_host.CallPreview([&](PreviewHost& v) { fits = v.ExecStrpat(&drawn); });
            if (!fits) {
                // Without confirmation the user has to be asked whether to see the page. With it
                // the page is shown anyway, so telling is enough.
                if (!p.m_preview) {
                    if (m_host.ShowBox(2059, MB_YESNO | MB_ICONQUESTION) == IDYES)
                        showPreview = true;
                } else {
                    m_host.ShowBox(2058, MB_OK);
                }
            } else if (!drawn) {
                m_host.ShowBox(2061, MB_OK);
            }
        }
    }
    m_host.CallOwner([](ScanOwner& o) { o.SetProgressPos(0); });
    // Nobody will look at this page, so its edits go into the page file now. A page that will be
    // shown is written after the answer, in AfterAnswerSave, together with what the user changes
    // there.
    if (!p.m_preview && !showPreview) {
        m_host.ShowStatus(61343);
        PreviewPageState state;
        m_host.CallPreview([&](PreviewHost& v) { state = v.PageState(); });
        if (state.pageEdited) {
            int w = page.pageWidth, h = page.pageLines;
            const QString file2 = page.fileName;
            int written = 0;
            m_host.CallPreview([&](PreviewHost& v) { written = v.SaveToFile(file2, &w, &h); });
            if (!written) {
                // The dialog has told why. Nobody confirms this page, so it ends as not saved: the
                // unedited page is never saved in place of the edit, and the scan stops here. Its
                // row stays free for the next scan.
                m_host.PageNotSaved();
                m_host.CallPreview([](PreviewHost& v) {
                    v.EnableControls(true);
                    v.DisposePreview();
                });
                m_host.EndScanAfterThisPage();
                return 0;
            }
            // The geometry is changed as well because the log row takes its width and lines from
            // there.
            page.pageWidth = page.geometry.width = w;
            page.pageLines = page.geometry.lines = h;
        }
    }
    m_host.CallPreview([](PreviewHost& v) { v.EnableControls(true); });
    return 1;
}

// A check-in page with a job goes straight to its multipage file, without SavePage and without a
// log row. In the scan view the page goes through the saver, and its end depends on the result:
// still being written, dropped, saved, failed or declined.
int CPageHandOver::HandOverWithoutConfirmation() {
    m_host.CallPreview([](PreviewHost& v) {
        v.DisposePreview();
        v.HidePreview();
    });
    m_host.CallOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
    m_host.ShowStatus(61295);
    if (m_host.OwnerKind() == ScanOwnerKind::CheckinView) {
        bool hasJob = false;
        m_host.CallOwner([&](ScanOwner& o) { hasJob = o.HasCheckinJob(); });
        if (hasJob) {
            m_host.AppendToMultipage();
            bool more = true;
            m_host.CallOwner([&](ScanOwner& o) { more = o.OnJobScanned(); });
            if (!more) {
                m_host.EndScanAfterThisPage();
                m_host.CallOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
            }
            return 1;
        }
    }
    if (!m_host.IsScanView())
        return 1;
    CPageSaver& saver = m_host.Saver();
    // The permission to overlap holds for this one call, so it does not carry over to the save of
    // a confirmed page. The two special results must be tested before the plain "saved" below,
    // which would otherwise take any value but 0 for a finished save.
    saver.SetMayOverlap(true);
    const int saved = saver.SavePage();
    saver.SetMayOverlap(false);
    if (saved == CPageSaver::kSaveInFlight)
        return 1;                          // completed by a later hand-over or at the session's end
    // A page that already counts as unwritten keeps that result. Any other dropped page is cleared
    // away here and marked as stopped.
    if (saved == CPageSaver::kSaveDropped) // a page before it ended the scan, or its stream was undecodable
        return m_host.Fate().Result() == kPageWriteFailed ? 0 : DropPageReadMeanwhile();
    if (saved) {
        HandOverSavedPage();
        return 1;
    }
    // A failed save gets no log row and does not advance, so the name row stays free for the next
    // page.
    if (m_host.Fate().Result() == kPageSaveFailed)
        return 1;
    HandOverDeclinedPage();
    return 1;
}

// Saved is noted before the page is added to the multipage file. If there is no place for it
// there, the fate falls back to not saved and the method ends without a log row or a new name row.
void CPageHandOver::HandOverSavedPage() {
    m_host.PageSaved();
    if (!m_host.AppendToMultipage()) {
        m_host.PageNotSaved();
        m_host.PageInHand().lastPageMark = 1118;
        return;
    }
    // Must come before WriteLogRow, which takes the row's result from the fate.
    NoteInItsFile();
    m_host.CopyOutputs();
    WriteLogRow();
    // Saved without confirmation: its hold ends with its log row.
    if (!m_host.Param().m_multipage)
        m_host.Saver().ForgetLastSavedFile();
    NextRow(true);
    if (!m_previewHadAPage)
        m_host.PageFileDone();
}

void CPageHandOver::HandOverDeclinedPage() {
    m_host.PageNotSaved();
    m_host.PageInHand().lastPageMark = 1118;
    WriteLogRow();
    NextRow(true);
}

// Each turn of the loop shows the page and waits for one answer: 1 saves, 2 asks for the sheet
// again, 4 lets the page go and 300 stops the scan. An answer that cannot be carried out goes
// round again with the same page; the others leave the loop.
int CPageHandOver::Confirm() {
    m_host.ShowStatus(61292);
    const QString pageName = PageName();
    m_host.CallPreview([&](PreviewHost& v) { v.SetPageName(pageName); });
    const bool fullColour = m_host.PageParam() && m_host.PageParam()->m_colorMode == 3;
    PreviewAnswer& answer = m_host.Answer();
    for (;;) {
        // An answer left from the turn before would end the wait at once.
        answer.Clear();
        m_host.SetPreviewWaiting(true);
        m_host.CallPreview([&](PreviewHost& v) {
            v.EnableSettingPages(fullColour);
            v.ShowPreview();
        });
        if (m_host.PerformanceTest())
            m_host.LogPreviewTiming();
        // Reading ahead uses the session's page fields for the new sheet, so the waiting page is
        // kept aside first.
        PageInHandState kept;
        m_host.KeepPageInHand(kept);
        int keepReading = m_host.ReadingFailed() ? 0 : 1;
        if (m_host.ReadingFailed())
            m_host.TellReadingStopped();
        while (!answer.Answered()) {
            // The view's stop while the page waits counts as "stop reading"; after a reading
            // failure the page waits for its answer.
            if (!m_host.ScanRuns() && !m_host.ReadingFailed()) {
                answer.Set(300);
                break;
            }
            // keepReading is cleared from within the call once reading has failed. From then on
            // the loop only polls for the answer, and scanning again is no longer offered.
            if (keepReading) {
                m_host.ReadAheadWhileWaiting(keepReading);
                m_host.Clock().SleepMs(kAnswerPollReadingMs);
            } else {
                m_host.Clock().SleepMs(kAnswerPollIdleMs);
            }
            // Pages whose text has come in go into their files while the page on screen waits.
            m_host.TextWriter().WriteTextReadyPages(CPageTextWriter::QueueWait::None);
            if (!keepReading)
                m_host.CallPreview([](PreviewHost& v) { v.EnableScanAgain(false); });
        }
        // Has to come before anything below uses the page: until then the fields may describe the
        // last sheet read ahead.
        PutBackAfterReadingAhead(kept);

        int startRow = 0;
        const bool scanView = m_host.IsScanView();
        m_host.CallOwner([&](ScanOwner& o) {
            startRow = o.TakePreviewState();
            if (scanView)
                o.DisableNameControls();
        });
        m_host.SetPreviewWaiting(false);
        CScanParam& p = m_host.Param();
        // The row counts from 1 and 0 means that none was chosen: row 5 sets index 4.
        if (startRow > 0)
            p.m_currentIndex = startRow - 1;
        PreviewPageState state;
        m_host.CallPreview([&](PreviewHost& v) { state = v.PageState(); });
        PageInHandFields page = m_host.PageInHand();
        if (state.despeckleDone)
            page.despeckleText = QStringLiteral("%1x%1").arg(state.despeckleIndex + 1);
        if (state.deskewDone)
            page.deskewText = LoadResString(61426);

        const int code = answer.Code();
        if (code == 1) {
            const ScanOwnerKind kind = m_host.OwnerKind();
            const bool singlePageView =
                !p.m_multipage && (kind == ScanOwnerKind::SettingsView ||
                                   (kind == ScanOwnerKind::ColourCopyView && p.m_saveScans));
            // A target already written in this session would be replaced by this page, so the user
            // is told and can choose another name or answer.
            if (singlePageView) {
                const QString target = m_host.SaveTarget(0);
                if (m_host.Saver().SavedInSession(target)) {
                    AppMessageBoxId(2519, MB_OK | MB_ICONERROR, target);
                    continue;
                }
            }
            if (!AfterAnswerSave())
                continue; // the edit was not written back: the page waits for another answer
            break;
        }
        if (code == 2) {
            // With a later sheet already read, this one is not read again. The page stays as it is
            // and waits for another answer.
            if (m_host.HasReadAhead()) {
                m_host.ShowBox(2041, MB_OK | MB_ICONERROR);
                m_host.PageRescanRefused();
                m_host.CallPreview([](PreviewHost& v) { v.EnableControls(true); });
                continue;
            }
            m_host.StorePageSettings();
            // Nothing is read here: the caller finds the scan-again result in the fate, reads the
            // sheet and calls PostPage anew, as in DrainReadAhead.
            m_host.PageToScanAgain();
            m_host.CallPreview([](PreviewHost& v) { v.EnableControls(false); });
            if (m_host.OwnerKind() == ScanOwnerKind::CheckinView)
                m_host.CallOwner([](ScanOwner& o) { o.AbortScanningJob(); });
            break;
        }
        if (code == 4) {
            m_host.PageNotSaved();
            if (m_host.OwnerKind() == ScanOwnerKind::CheckinView) {
                bool multipage = false;
                m_host.CallOwner([&](ScanOwner& o) { multipage = o.JobScansMultipage(); });
                // A page of a multipage job cannot be skipped on its own, so the user has to
                // answer again.
                if (multipage) {
                    m_host.ShowBox(2045, MB_OK);
                    continue;
                }
                bool goOn = true;
                m_host.CallOwner([&](ScanOwner& o) {
                    goOn = o.SkipCurrentJob();
                    o.AbortScanningJob();
                });
                if (!goOn)
                    m_host.EndScanAfterThisPage();
            }
            m_host.CallPreview([](PreviewHost& v) { v.HidePreview(); });
            m_host.CallOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
            // Shows the same row without advancing: the name of the page let go is used for the
            // next one.
            if (m_host.IsScanView())
                NextRow(false);
            break;
        }
        if (code == 300) {
            m_host.CallPreview([](PreviewHost& v) { v.HidePreview(); });
            m_host.CallOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
            if (p.m_currentIndex > 0)
                --p.m_currentIndex;
            m_host.PageStopped();
            page.lastPageMark = 1117;
            m_host.EndScanAfterThisPage();
            // Pages read ahead are not handed over: their files go with the queue.
            m_host.DropReadAhead();
            m_host.CallPreview([](PreviewHost& v) { v.DisposePreview(); });
            return 0;
        }
        // Any other code ends the confirmation without saving the page or changing its fate.
        break;
    }
    PreviewPageState state;
    m_host.CallPreview([&](PreviewHost& v) {
        v.DisposePreview();
        state = v.PageState();
    });
    // The user's choice on the preview applies to the pages that follow: switched off, they are
    // shown only if another reason asks for it.
    m_host.Param().m_preview = state.keepConfirming;
    return 1;
}

// Covers what reading a sheet overwrites. A field newly written by the reading must be kept and
// put back here too, or the waiting page would be saved with another sheet's value.
void CPageHandOver::PutBackAfterReadingAhead(const PageInHandState& kept) {
    PageInHandFields page = m_host.PageInHand();
    page.fileName = kept.fileName;
    page.geometry = kept.geometry;
    page.widthTenthMm = kept.widthTenthMm;
    page.lengthTenthMm = kept.lengthTenthMm;
    page.pageWidth = kept.pageWidth;
    page.pageLines = kept.pageLines;
    m_host.PutBackFate(kept.fate);
    page.note = kept.note;
}

// True means that the answer was carried out, not that the page was saved: a declined or failed
// save also returns true, with the difference in the fate.
bool CPageHandOver::AfterAnswerSave() {
    const ScanOwnerKind kind = m_host.OwnerKind();
    if (kind == ScanOwnerKind::SettingsView || kind == ScanOwnerKind::CheckinView)
        m_host.ShowStatus(61295);
    PreviewPageState state;
    m_host.CallPreview([&](PreviewHost& v) { state = v.PageState(); });
    // Written while the preview is still up, so that after a failure the page can be shown and
    // answered again.
    if (state.pageEdited) {
        PageInHandFields page = m_host.PageInHand();
        int w = page.pageWidth, h = page.pageLines;
        const QString file = page.fileName;
        int written = 0;
        m_host.CallPreview([&](PreviewHost& v) { written = v.SaveToFile(file, &w, &h); });
        if (!written)
            return false; // the dialog has shown why; the page file is as it was read
        page.pageWidth = w;
        page.pageLines = h;
    }
    m_host.CallPreview([](PreviewHost& v) { v.HidePreview(); });
    bool hasJob = false;
    if (kind == ScanOwnerKind::CheckinView)
        m_host.CallOwner([&](ScanOwner& o) { hasJob = o.HasCheckinJob(); });
    m_host.PageConfirmed();
    if (m_host.Saver().SavePage()) {
        m_host.PageSaved();
        if (!m_host.AppendToMultipage()) {
            m_host.PageNotSaved();
            m_host.PageInHand().lastPageMark = 1118;
        } else {
            NoteInItsFile();
            m_host.CopyOutputs();
            if (m_host.IsScanView())
                WriteLogRow();
            if (m_host.IsScanView())
                NextRow(true);
        }
    } else if (m_host.Fate().Result() != kPageSaveFailed) {
        m_host.PageNotSaved();
        m_host.PageInHand().lastPageMark = 1118;
        if (m_host.IsScanView()) {
            WriteLogRow();
            NextRow(true);
        }
    }
    // The job is told of the page whatever became of its save; its reply decides whether the scan
    // goes on.
    if (hasJob) {
        bool more = true;
        m_host.CallOwner([&](ScanOwner& o) { more = o.OnJobScanned(); });
        if (!more) {
            m_host.EndScanAfterThisPage();
            m_host.CallOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
        }
    }
    return true;
}

void CPageHandOver::NoteInItsFile() {
    if (m_host.TextWriter().PageWaits())
        m_host.PageWaitsForText();
    else
        m_host.PageInItsFile();
}

bool CPageHandOver::HandOverGoesOn() const {
    return m_host.ScanRuns() || m_host.ReadingFailed();
}

// Without advance the current row is only shown again. Outside the scan view there is no name list
// to follow and nothing happens.
void CPageHandOver::NextRow(bool advance) {
    if (!m_host.IsScanView())
        return;
    CScanParam& p = m_host.Param();
    if (advance)
        ++p.m_currentIndex;
    // The index counts from 0. With 10 rows, index 9 is the last usable one; index 10 ends the
    // scan and stays at 10, one past the list.
    if (p.m_currentIndex + 1 > m_host.NameListRowCount()) {
        p.m_currentIndex = m_host.NameListRowCount();
        m_host.PageInHand().lastPageMark = 1118;
        m_host.EndScanAfterThisPage();
        m_host.NamesUsedUp();
        m_host.CallOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
    }
    const int row = p.m_currentIndex;
    const bool multipage = p.m_multipage != 0;
    m_host.CallOwner([&](ScanOwner& o) { o.ShowNameRow(row, multipage); });
}

// Reads everything from the session's page and fate, so both must be final before the call. A page
// that was not saved gets a row without a file path.
void CPageHandOver::WriteLogRow() {
    const PageInHandFields page = m_host.PageInHand();
    const bool saved = m_host.Fate().Result() == kPageSaved;
    const bool multipage = m_host.Param().m_multipage != 0;
    ScanLogRowData row;
    const getWindowParamRec& g = page.geometry;
    // The order is fixed: the values are copied by position into the row's geometry.
    const int values[6] = {g.width, g.lines, g.windowWidth, g.windowLength, g.xResolution, g.bitsPerPixel};
    std::copy(std::begin(values), std::end(values), row.geometry);
    row.pageResult = m_host.Fate().Result();
    row.note = page.note;
    row.deskewText = page.deskewText;
    row.despeckleText = page.despeckleText;
    row.hasHotFolderResult = m_host.OwnerKind() == ScanOwnerKind::ColourCopyView;
    row.hotFolderResult = page.hotFolderResult;
    if (saved && multipage && m_host.MultipageTarget()) {
        row.filePath = m_host.MultipageTarget()->Path();
    } else if (saved && m_host.Saver().LastSavedFile()) {
        row.heldFile = m_host.Saver().LastSavedFile();
        row.filePath = m_host.Saver().LastSavedFile()->path;
    }
    // Has to run before the row is added, so that its notes are part of what the owner is given.
    m_host.TextWriter().NoteOnRow(row, saved, multipage);
    m_host.CallOwner([&](ScanOwner& o) {
        o.AddLogRow(row);
        o.AppendScanLogLine();
    });
}

// Works through the queue from the oldest page, and looks at it anew each turn because Confirm may
// read further sheets ahead while a page waits. Once the hand-over is not to go on, the files
// still queued are removed.
void CPageHandOver::DrainReadAhead() {
    while (m_host.HasReadAhead()) {
        if (!HandOverGoesOn()) {
            m_host.DropReadAhead(); // a stop hands over no further page read ahead
            return;
        }
        // From here the page's file no longer belongs to the queue, and DropReadAhead will not
        // remove it.
        CPageReader::ReadAheadPage taken = m_host.TakeReadAhead();
        PageInHandFields page = m_host.PageInHand();
        page.fileName = taken.fileName;
        page.geometry = taken.geometry;
        page.note = taken.note;
        // The page is handed over with the settings it was read with, which the owner may have
        // changed since.
        const tagScanParamBlock block = static_cast<const tagScanParamBlock&>(*taken.param);
        m_host.CallOwner([&](ScanOwner& o) { o.StorePageSettings(block); });
        const quint32 res = static_cast<quint32>(std::max(taken.param->m_resolution, 1));
        // The queue does not carry the measures in tenths of a millimetre, so they are worked out
        // again from the window size and the page's own resolution.
        page.widthTenthMm =
            PixelsToMm(static_cast<quint32>(std::max(page.geometry.windowWidth, 0)), res) * 10;
        page.lengthTenthMm =
            PixelsToMm(static_cast<quint32>(std::max(page.geometry.windowLength, 0)), res) * 10;
        page.pageWidth = page.geometry.width;
        page.pageLines = page.geometry.lines;
        taken.param.reset();
        // Replaces the fate of the page before; a result left from it could otherwise be taken for
        // this page's in the loop below.
        m_host.PageRead();
        // Both work from the page in hand, so they come after its size has been filled in.
        page.pageRotation = m_host.RotationBySize();
        page.sizeCorrected = m_host.CorrectSize();
        int more = PostPage();
        // Confirm grants another scan only when no page is left in the queue, so the sheet is not
        // read again ahead of pages still waiting. Each new reading or refusal sends the page
        // through PostPage once more, and the user may ask again.
        while (more && m_host.Fate().Result() == kPageScanAgain) {
            m_host.NoteScannerCall(true);
            if (!m_host.RescanAccepted()) {
                // The rescan was refused: the page comes back with result 7, as in the main loop.
                m_host.NoteScannerCall(false);
                m_host.PageRescanRefused();
                more = PostPage();
                continue;
            }
            // Without a new sheet there is nothing to hand over. The page keeps the fate the
            // reading gave it, and the check below decides whether to go on.
            if (!m_host.ReadSheetAgain()) {
                m_host.NoteScannerCall(false);
                break;
            }
            m_host.NoteScannerCall(false);
            page.pageRotation = m_host.RotationBySize();
            page.sizeCorrected = m_host.CorrectSize();
            more = PostPage();
        }
        m_host.NoteScannerCall(false);
        // Confirm switches this off when reading ends while a page waits; the next page must be
        // offered it again.
        m_host.CallPreview([](PreviewHost& v) { v.EnableScanAgain(true); });
        if (!HandOverGoesOn() || !more) {
            m_host.DropReadAhead(); // a stop hands over no further page read ahead
            return;
        }
    }
}

// The undecoded stream goes as well as the page file, since a page not yet decoded still has its
// data there. Always returns 0, so callers can return it directly as their own stop.
int CPageHandOver::DropPageReadMeanwhile() {
    m_host.DiscardPageStream();
    QFile::remove(m_host.PageInHand().fileName);
    m_host.PageStopped();
    return 0;
}
