#pragma once
// A scan view's result-log row over a file (header only: for the test programs that link the scan
// views library).

#include "platform/TextCodec.h"
#include "scanviews/ScanResultLog.h"

// A row with its page result over a file. For a page of a multipage file, the file is its
// multipage file and pageFile (default: the file) the page's own.
inline LogRow MakeLogRow(int result, const QString& file, int page = 1, bool multipage = false,
                         const QString& pageFile = QString()) {
    LogRow row;
    row.columns = QStringList{QStringLiteral("0001"), file, {}, {}, {}, {}, {}};
    row.record.result = result;
    row.record.pageInFile = page;
    row.record.multipage = multipage ? 1 : 0;
    CopyToFixed(row.record.filePath, multipage && !pageFile.isEmpty() ? pageFile : file);
    CopyToFixed(row.record.multipagePath, file);
    return row;
}
