/*
 * Names the preview after a sheet's first run page and joins the run's pages into it. A target
 * that already opens is reused. Otherwise each page passes checks for access, disk space and page
 * count before it is appended to a work file, and the final rename of that file makes the preview
 * appear and lets the sheet record it.
 */
#include "csvjob/RunPreview.h"

#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "csvcore/CCheckinjob.h"
#include "formats/ImageFileOps.h"
#include "formats/TIFFUty.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Largest page total of a work file: a join that reaches exactly 65535 goes on, one page more ends
// the build.
constexpr int kMaxPages = 65535;

bool Ask(int messageId, const QString& path) {
    return AppMessageBoxId(messageId, MB_YESNO | MB_ICONQUESTION, path) == IDYES;
}

} // namespace

QString RunPreviewName(const QString& firstPage) {
    const QFileInfo info(firstPage);
    const QString suffix = info.suffix();
    const QString folder = info.path();
    const QString base = info.completeBaseName();
    return folder + QLatin1Char('/') + base + QStringLiteral("multi") +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

bool BuildRunPreview(tagCheckin& sheet, const QString& target) {
    if (!sheet.m_multipageRun)
        return false;
    if (QFileInfo::exists(target) && CTIFFUty::GetPageCount(target) > 0) {
        sheet.m_runPreviewFile = target;
        return true;
    }
    // The work file keeps the target's extension: the page writer chooses its format by it.
    const QFileInfo targetInfo(target);
    const QString work = targetInfo.path() + QStringLiteral("/~part-") + targetInfo.fileName();
    // A leftover work file must go first: pages are appended to whatever is there, so its old
    // pages would end up in the preview.
    QFile::remove(work);
    auto fail = [&] {
        QFile::remove(work);
        return false;
    };
    const bool onePage = sheet.m_runPages.size() == 1;
    for (const QString& page : sheet.m_runPages) {
        if (!QFileInfo(page).isReadable() || CFileLock::IsHeldElsewhere(page)) {
            if (!Ask(onePage ? 3535 : 3534, page))
                return fail();
            continue;
        }
        // Twice the page's size must be free both in the target's folder and in the user's temp
        // folder, so a 5 MB page needs 10 MB in each.
        const quint64 twice = quint64(QFileInfo(page).size()) * 2;
        if (GetFreeDiskSpace(GetFolderOfPath(target)) < twice) {
            AppMessageBoxId(3536, MB_OK | MB_ICONERROR);
            return fail();
        }
        if (GetFreeDiskSpace(GetUserTempFolder()) < twice) {
            AppMessageBoxId(2003, MB_OK | MB_ICONERROR);
            return fail();
        }
        const int workPages = QFileInfo::exists(work) ? CTIFFUty::GetPageCount(work) : 0;
        if (CTIFFUty::GetPageCount(page) + workPages > kMaxPages) {
            AppMessageBoxId(2015, MB_OK);
            return fail();
        }
        if (!AppendPageFile(work, page) && !Ask(4512, page))
            return fail();
    }
    if (!QFileInfo::exists(work))
        return false; // no page could be joined
    QFile::remove(target);
    if (!QFile::rename(work, target))
        return fail();
    sheet.m_runPreviewFile = target;
    return true;
}
