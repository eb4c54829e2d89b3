/*
 * Turns the outcome of a scanned page into seven column texts plus a record, and keeps a tree
 * list, the caller's record list and the per-row holds and text tickets matched by row index.
 * BuildLogRow makes the row, ApplyColourCopyResult may then overwrite parts of it, and Append
 * stores it and writes a job-log line. Later results change a row in place: the held-back send
 * result finds its rows by a send value of -1, a text-layer result by its ticket. Restore refills
 * the list and records from a comma-separated result file, and the menu state is worked out from
 * the selection and the records at the same indexes.
 */
#include "scanviews/ScanResultLog.h"

#include "base/CStdSizeTable.h"
#include "base/JobLog.h"
#include "base/SizeUnits.h"
#include "base/StdSizeMatch.h"
#include "formats/CKVDDecoder.h"
#include "formats/ImageFileOps.h"
#include "platform/OpenRegularFile.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

namespace {

// The send and save texts of the colour copy rows.
constexpr int kStrSent = 113;
constexpr int kStrSendFailed = 114;
constexpr int kStrSaved = 115;
constexpr int kStrSaveFailed = 116;
constexpr int kStrSendHeld = 118;
// The result column of a page that waits for its text before it goes into its PDF.
constexpr int kStrWaitingForText = 7403;

// One hook is shared by all logs in the process. It starts empty, which AppendLine takes as
// permission to write.
std::function<bool()>& WriteHook() {
    static std::function<bool()> hook;
    return hook;
}

QString SynchroText(int widthMm) {
    return QStringLiteral("%1mm%2").arg(widthMm).arg(LoadResString(57346));
}

QString MmPair(int a, int b) {
    return QString::asprintf("%4.4d x %4.4d", a, b);
}

// Pixels at a resolution in whole millimetres, rounded (0 for no resolution).
int SavedMm(int pixels, int dpi) {
    // Adding 0.5 before the cast rounds to the nearest millimetre: 2480 pixels at 300 dpi give
    // 209.97, so 210. The zero test keeps a page without a resolution from dividing by zero.
    const quint32 res = static_cast<quint32>(dpi);
    return res == 0 ? 0 : static_cast<int>(static_cast<quint32>(pixels) * 25.4 / res + 0.5);
}

// The page count of a KVD document and its last page's size in millimetres; false when the
// document cannot be read (the outputs then stay as they are).
bool ReadKvdPages(const QString& path, int& pages, QString* lastPageSize) {
    KVDCONVERTER::CKVDDecoder decoder;
    kvdDocumentInfoRec info{};
    int isProtected = 0;
    if (decoder.GetDocumentInfo(path, info, isProtected) != 1)
        return false;
    pages = info.pageCount;
    if (lastPageSize) {
        kvdPageInfoRec page{};
        // The page count doubles as the number of the last page. If that page cannot be read the
        // function still returns true, because the count is already valid, so callers must test
        // the size text for being empty. Sizes arrive in hundredths of a millimetre: 21000 becomes
        // 210.
        if (decoder.GetPageInfo(path, page, info.pageCount) != 1)
            return true;
        *lastPageSize = MmPair(static_cast<int>(page.widthHmm / 100.0 + 0.5),
                               static_cast<int>(page.heightHmm / 100.0 + 0.5));
    }
    return true;
}

} // namespace

QString PageResultText(int result) {
    // The string ids do not run in the order of the results (1 maps to 230, 2 to 229), so they are
    // looked up and not calculated. The range test must come before the lookup.
    static const int ids[] = {228, 230, 229, 231, 232};
    return result >= 0 && result < 5 ? LoadResString(ids[result]) : QString();
}

QString ReadingSizeText(const tagScanParamBlock& page, const tagStdSizeEntry* sizeTable,
                        quint32 windowWidthPx, quint32 windowLengthPx, quint32 dpi) {
    const int widthMm = PixelsToMm(windowWidthPx, dpi);
    const int lengthMm = PixelsToMm(windowLengthPx, dpi);
    // The matching functions are given tenths of a millimetre, made from the already rounded
    // millimetres: a 210 mm width is passed as 2100.
    const quint32 w = static_cast<quint32>(widthMm) * 10, l = static_cast<quint32>(lengthMm) * 10;
    QString text = MmPair(widthMm, lengthMm);
    CStdSizeTable table;
    // A given size table must hold at least kCount entries, since that many are copied. Without
    // one, matching runs on the table as it was constructed.
    if (sizeTable)
        std::copy(sizeTable, sizeTable + CStdSizeTable::kCount, table.m_stdSizeTable.begin());
    const StdSizeMatchParams params{page.m_copyMode, page.m_sizeMode, page.m_standardSeries,
                                    page.m_synchroSeries, page.m_specificSize};
    QString name;
    int index = -1;
    // The text starts as the plain millimetre pair and is replaced by a name when both width and
    // length match. In copy mode 1 a failed match falls back to the width alone, then to the
    // synchro text if the length is exactly 101 mm (1010 tenths); otherwise the pair stays.
    if (MatchStdSizeByWidthLength(params, table, w, l, name, index)) {
        text = name;
    } else if (page.m_copyMode == 1) {
        QString byWidth;
        if (MatchStdSizeByWidth(params, table, w, byWidth, index))
            text = byWidth;
        else if (l == 1010)
            text = SynchroText(widthMm);
    }
    // Outside copy mode 1 the size mode has the last word and overrides even a full match. Size
    // mode 1 names the page by width alone, or gives the synchro text when no width matches; size
    // mode 3 with synchro cut gives the synchro text in every case.
    if (page.m_copyMode != 1) {
        if (page.m_sizeMode == 1) {
            QString byWidth;
            text = MatchStdSizeByWidth(params, table, w, byWidth, index) ? byWidth : SynchroText(widthMm);
        } else if (page.m_sizeMode == 3 && page.m_synchroCut) {
            text = SynchroText(widthMm);
        }
    }
    return text;
}

LogRow BuildLogRow(const ScanLogRowData& data, const LogRowInputs& in) {
    LogRow row;
    const bool multipage = in.page.m_multipage != 0;
    const QString name = (multipage ? in.multipageName : in.singleName) + in.extension;
    const QString file = in.outputFolder + QLatin1Char('/') + name;
    const int* x = in.savedPageInfo;
    const QString savedSize = MmPair(SavedMm(x[0], x[2]), SavedMm(x[1], x[2]));
    const QString ext = file.right(3).toUpper();
    // The session names the page's file only when it wrote (and holds) one.
    const bool held = !data.filePath.isEmpty();
    int page = 1;
    QString size;
    QString nameColumn = name;
    const bool isTif = ext == QLatin1String("TIF"), isPdf = ext == QLatin1String("PDF"),
               isKvd = ext == QLatin1String("KVD");
    if (multipage) {
        // An unset callback counts as no collected pages; calling an empty std::function would
        // throw.
        const int collected = in.collectedPages ? in.collectedPages(file) : 0;
        if (isTif || isPdf || isKvd) {
            // Pages on disk count only while the session holds the file (a PDF or KVD target
            // without a hold is assembled at the end of the scan from the collected pages).
            int onDisk = 0;
            if (isTif || (held && isPdf))
                onDisk = GetImagePageCount(file);
            else if (held && isKvd)
                ReadKvdPages(file, onDisk, nullptr);
            // Pages still waiting for their text count as the file's too.
            page = onDisk + collected + data.queuedPages;
            // The page number is the sum of the three counts: 3 pages on disk, none collected and
            // 2 queued give " - page 5". Restore parses this suffix back out of the name column,
            // so the wording here and there must stay the same.
            size = savedSize;
        }
        // These are the same two results that Eligible accepts. Other results get no page number
        // in the name column.
        const bool saved = data.pageResult == 0 || data.pageResult == 3;
        nameColumn += saved ? QStringLiteral(" - page %1").arg(page) : QStringLiteral(" ");
    } else if (held) {
        if (isPdf || isTif || ext == QLatin1String("JPG")) {
            size = savedSize;
        } else if (isKvd) {
            // A single KVD page takes its size from the document itself and not from the saved
            // pixels. If either the document or its last page cannot be read, the page number
            // stays 1 and the size is left blank.
            int pages = 1;
            QString kvdSize;
            if (ReadKvdPages(file, pages, &kvdSize) && !kvdSize.isEmpty()) {
                page = pages;
                size = kvdSize;
            }
        }
    } else {
        size = QStringLiteral("---- x ----");
    }
    // The palette flag is tested first, so a page with a palette gets 607 even at 8 bits per
    // pixel. A depth other than 8 or 24 keeps the default 606.
    int colourId = 606;
    if (x[4])
        colourId = 607;
    else if (x[3] == 8)
        colourId = 608;
    else if (x[3] == 24)
        colourId = 609;
    if (size.isEmpty())
        size = QStringLiteral(" ");

    // The order matters beyond display: ApplyColourCopyResult, the text updates and Restore
    // address these columns by number, with the name at 1, the result at 3 and the size with
    // colour at 4.
    row.columns = {
        QString::asprintf("%4.4d", in.currentIndex + 1), nameColumn,
        ReadingSizeText(in.page, in.sizeTable, static_cast<quint32>(data.geometry[2]),
                        static_cast<quint32>(data.geometry[3]), static_cast<quint32>(data.geometry[4])),
        // A page that waits for its text is not in its file yet: its row says so
        // until the page has been written (NoteTextLayer).
        (data.textTicket != 0 && data.pageResult == 0 ? LoadResString(kStrWaitingForText)
                                                      : PageResultText(data.pageResult)) +
            (data.note.isEmpty() ? QString() : QLatin1Char(' ') + data.note),
        QStringLiteral("%1 %2").arg(size, LoadResString(colourId)), data.deskewText, data.despeckleText};

    scanLogList& r = row.record;
    r.result = data.pageResult;
    r.pageInFile = page;
    r.multipage = in.page.m_multipage;
    r.bitsPerPixel = data.geometry[5];
    // Both paths are stored whatever kind of page this is; RowFile later picks one by the
    // multipage flag.
    CopyToFixed(r.filePath, in.outputFolder + QLatin1Char('/') + in.singleName + in.extension);
    CopyToFixed(r.multipagePath, in.outputFolder + QLatin1Char('/') + in.multipageName + in.extension);
    row.textTicket = data.textTicket;
    return row;
}

QString SendResultText(int sendResult) {
    return LoadResString(sendResult == 1 ? kStrSent : (sendResult == -1 ? kStrSendHeld : kStrSendFailed));
}

namespace {

QString SaveResultText(int pageResult) {
    return LoadResString(pageResult == 0 ? kStrSaved : kStrSaveFailed);
}

} // namespace

// Works on a row BuildLogRow has already filled, since it writes to columns by index.
void ApplyColourCopyResult(LogRow& row, const ScanLogRowData& data, const LogRowInputs& in, bool viewSaves) {
    const bool pageSaves = in.page.m_saveScans != 0;
    if (data.filePath.isEmpty() && !pageSaves) {
        row.columns[1].clear();
        row.columns[4].clear();
    }
    const QString send = SendResultText(data.hotFolderResult);
    // The save text comes from the session's page result and not from the record, whose result may
    // be set to 4 just below.
    row.columns[3] = viewSaves ? send + QLatin1Char('/') + SaveResultText(data.pageResult) : send;
    scanLogList& r = row.record;
    if (!pageSaves) {
        // Empty paths also tell SetHeldBackSendResult that this row has no file, so the final send
        // text is then shown without a save part.
        std::memset(r.filePath, 0, sizeof r.filePath);
        std::memset(r.multipagePath, 0, sizeof r.multipagePath);
        r.result = 4;
    }
    const bool multipage = in.page.m_multipage != 0;
    CopyToFixed(r.outputName, (multipage ? in.multipageName : in.singleName) + in.extension);
    r.scanValue = data.hotFolderResult;
}

ScanResultLog::ScanResultLog(QTreeWidget* list, QList<scanLogList>& rows) : m_list(list), m_rows(rows) {}

void ScanResultLog::SetHeldBackSendResult(bool sent) {
    if (m_list)
        m_list->setUpdatesEnabled(false);
    const QString send = SendResultText(sent ? 1 : 0);
    for (int i = 0; i < m_rows.size(); ++i) {
        scanLogList& r = m_rows[i];
        // Rows whose send result is already known are skipped. Storing 1 or 0 below takes a row
        // out of the held state, so a second call leaves it alone.
        if (r.scanValue != -1)
            continue;
        const bool noFile = r.filePath[0] == 0 && r.multipagePath[0] == 0;
        QTreeWidgetItem* item = m_list ? m_list->topLevelItem(i) : nullptr;
        if (item)
            item->setText(3, noFile ? send : send + QLatin1Char('/') + SaveResultText(r.result));
        r.scanValue = sent ? 1 : 0;
    }
    if (m_list) {
        m_list->setUpdatesEnabled(true);
        m_list->viewport()->update();
    }
}

void ScanResultLog::InsertRow(const QStringList& columns) {
    // Passing the tree to the constructor appends the item as the last top-level row and gives the
    // tree ownership of it. Append relies on this when it fetches the last item.
    auto* item = new QTreeWidgetItem(m_list);
    for (int c = 0; c < columns.size() && c < 7; ++c)
        item->setText(c, columns[c]);
}

void ScanResultLog::Append(const LogRow& row, std::weak_ptr<SavedPageHold> hold) {
    if (m_list) {
        m_list->setUpdatesEnabled(false);
        m_list->clearSelection();
        InsertRow(row.columns);
        QTreeWidgetItem* item = m_list->topLevelItem(m_list->topLevelItemCount() - 1);
        item->setSelected(true);
        // NoUpdate moves the focus without touching the selection that was set just before.
        m_list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        m_list->scrollToItem(item);
        m_list->setUpdatesEnabled(true);
        m_list->viewport()->update();
    }
    m_rows.append(row.record);
    // Resizing to the new row's index first keeps hold and row aligned: missing entries are filled
    // with empty holds and surplus ones are cut off. The tickets below are treated alike, with 0
    // as filler, which matters after Restore because it adds rows without tickets.
    m_holds.resize(static_cast<size_t>(m_rows.size()) - 1);
    m_holds.push_back(std::move(hold));
    m_textTickets.resize(static_cast<size_t>(m_rows.size()) - 1);
    m_textTickets.push_back(row.textTicket);
    WriteJobLog(row.columns.mid(0, 4).join(QLatin1Char('\t')));
}

bool ScanResultLog::NoteTextLayer(int ticket, int pageResult, const QString& note) {
    // Zero marks rows that wait for nothing, so searching for it would hit an unrelated row.
    if (ticket == 0)
        return false;
    const auto found = std::find(m_textTickets.begin(), m_textTickets.end(), ticket);
    // The records belong to the caller and may have become fewer than the tickets, so a match
    // beyond their end is refused.
    if (found == m_textTickets.end() || found - m_textTickets.begin() >= m_rows.size())
        return false;
    const int i = static_cast<int>(found - m_textTickets.begin());
    *found = 0;
    m_rows[i].result = pageResult;
    QString text = PageResultText(pageResult);
    if (!note.isEmpty())
        text += QLatin1Char(' ') + note;
    if (QTreeWidgetItem* item = m_list ? m_list->topLevelItem(i) : nullptr)
        item->setText(3, text);
    // The job log gets a second line for this row, with the row number counted from 1 as in column
    // 0.
    WriteJobLog(QStringLiteral("%1\t%2").arg(i + 1).arg(text));
    return true;
}

void ScanResultLog::EndTextTickets() {
    std::fill(m_textTickets.begin(), m_textTickets.end(), 0);
}

std::shared_ptr<SavedPageHold> ScanResultLog::HeldFile(int row) const {
    if (row < 0 || row >= static_cast<int>(m_holds.size()))
        return nullptr;
    // Only a weak reference is stored, so the log does not keep a file held. The caller's shared
    // pointer keeps the hold alive for as long as the caller has it.
    return m_holds[static_cast<size_t>(row)].lock();
}

bool ScanResultLog::AppendLine(QFile* log) const {
    if (!log || !log->isOpen() || !m_list || m_list->topLevelItemCount() == 0)
        return false;
    const QTreeWidgetItem* last = m_list->topLevelItem(m_list->topLevelItemCount() - 1);
    const QString line =
        QStringList{last->text(0), last->text(1), last->text(2), last->text(3)}.join(QLatin1Char(' '));
    if (WriteHook() && !WriteHook()())
        return false;
    // Moves to the current end before writing, so the line is appended wherever the file position
    // was left.
    if (!log->seek(log->size()))
        return false;
    const QByteArray bytes = EncodeCp932(line) + "\r\n";
    // A short write or a failed flush counts as failure, so true means that all bytes were handed
    // on to the system.
    return log->write(bytes) == bytes.size() && log->flush();
}

bool ScanResultLog::CreateEmptyLog(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

QStringList SplitResultLine(const QString& line) {
    const QStringList fields = line.split(QLatin1Char(','));
    QStringList columns(7);
    // Up to seven fields map straight to the columns, and missing ones stay empty.
    if (fields.size() <= 7) {
        for (int i = 0; i < fields.size(); ++i)
            columns[i] = fields[i];
        return columns;
    }
    columns[0] = fields.first();
    // Extra fields can only come from commas in the name, so the last five are counted from the
    // end. With 9 fields tail is 4: fields 1 to 3 are joined again as the name, and fields 4 to 8
    // fill columns 2 to 6.
    const int tail = fields.size() - 5;
    columns[1] = fields.mid(1, tail - 1).join(QLatin1Char(','));
    for (int i = 0; i < 5; ++i)
        columns[2 + i] = fields[tail + i];
    return columns;
}

bool ScanResultLog::Restore(const QString& resultFile, const QString& saveFolder, bool multipage,
                            const QStringList& savedTexts) {
    QFile file;
    if (!OpenRegularFile(file, resultFile, QIODevice::ReadOnly))
        return false;
    const QString text = DecodeText(file.readAll());
    file.close();
    QStringList lines = text.split(QLatin1Char('\n'));
    // Text that ends in a newline splits into one empty piece too many, which would otherwise
    // become a blank row.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    static const QString kPage = QStringLiteral(" - page ");
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList columns = SplitResultLine(line);
        InsertRow(columns);
        QString fileName = columns[1];
        int page = 1;
        // "scan.pdf - page 3" yields page 3 and the file name "scan.pdf". A name without the
        // suffix is kept whole and counts as page 1.
        const int at = fileName.indexOf(kPage);
        if (at >= 0) {
            page = fileName.mid(at + kPage.size()).trimmed().toInt();
            fileName.truncate(at);
        }
        scanLogList r;
        const QString path = saveFolder + QLatin1Char('/') + fileName;
        // The result file holds one name per row, so both paths get the same value and RowFile
        // gives the same answer whichever it picks.
        CopyToFixed(r.filePath, path);
        CopyToFixed(r.multipagePath, path);
        r.pageInFile = page;
        r.multipage = multipage ? 1 : 0;
        QFile probe(path);
        // The isFile test keeps a folder of that name from counting as a saved file.
        const bool opens = QFileInfo(path).isFile() && probe.open(QIODevice::ReadOnly);
        probe.close();
        r.result = opens && savedTexts.contains(columns[3]) ? 0 : 4;
        m_rows.append(r);
    }
    // Restored rows get empty holds, so HeldFile returns null for them.
    m_holds.resize(static_cast<size_t>(m_rows.size()));
    return true;
}

void ScanResultLog::SetWriteHookForTest(std::function<bool()> hook) {
    WriteHook() = std::move(hook);
}

QList<int> ScanResultLog::SelectedRows() const {
    QList<int> rows;
    if (!m_list)
        return rows;
    // Stops at the shorter of list and records, so each index returned is valid for both.
    for (int i = 0; i < m_list->topLevelItemCount() && i < m_rows.size(); ++i) {
        if (m_list->topLevelItem(i)->isSelected())
            rows << i;
    }
    return rows;
}

QString ScanResultLog::RowFile(const scanLogList& row) {
    return row.multipage ? FromFixed(row.multipagePath) : FromFixed(row.filePath);
}

ScanResultLog::MenuState ScanResultLog::MenuStateFor(bool scanning, const QString& externalViewer,
                                                     bool lprPrintEnabled,
                                                     bool tiffMultipageOnScanEnd) const {
    MenuState state;
    const QList<int> selected = SelectedRows();
    // Only the topmost selected row is checked for a saved file; without one, every item stays
    // disabled.
    if (selected.isEmpty() || !Eligible(m_rows[selected.first()]))
        return state;
    const scanLogList& first = m_rows[selected.first()];
    state.open = !scanning;
    state.viewer = !externalViewer.isEmpty();
    if (lprPrintEnabled) {
        // The file type matters only for a single selected row; with several rows printing is
        // enabled whatever their types. A KVD must wait for the scan to end, and a TIF only when
        // multipage TIFFs are made at scan end.
        if (selected.size() == 1) {
            const QString ext = FromFixed(first.filePath).right(3).toUpper();
            if (ext == QLatin1String("PDF") || ext == QLatin1String("JPG"))
                state.lprPrint = true;
            else if (ext == QLatin1String("KVD"))
                state.lprPrint = !scanning;
            else if (ext == QLatin1String("TIF"))
                state.lprPrint = !tiffMultipageOnScanEnd || !scanning;
        } else {
            state.lprPrint = true;
        }
    }
    state.toMultipage = !scanning && selected.size() > 1;
    return state;
}
