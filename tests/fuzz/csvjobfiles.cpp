// The readers of the CSV job files: a template file (".tpl") and a job (".prm" with its rows).
// Whatever the bytes, what is read keeps the record's rules, and an opened job's save names stay
// inside the save folder.
#include "FuzzScratchFile.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CsvJobText.h"
#include "csvcore/CsvTemplateFile.h"
#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QFile>
#include <cstring>

namespace {

void CheckRecord(const CcsvtempleteRec& rec) {
    for (const int32_t* order :
         {rec.m_saveNameColumnOrder, rec.m_progressColumnOrder, rec.m_resultColumnOrder}) {
        bool seen[kCsvColumns] = {};
        for (int p = 0; p < kCsvColumns; ++p) {
            if (order[p] < 0 || order[p] >= kCsvColumns || seen[order[p]])
                __builtin_trap();
            seen[order[p]] = true;
        }
    }
    for (const int32_t* used : {rec.m_saveNameColumnUsed, rec.m_progressColumnUsed, rec.m_resultColumnUsed})
        for (int c = 0; c < kCsvColumns; ++c)
            if (used[c] != 0 && used[c] != 1)
                __builtin_trap();
    if (rec.m_addTextColumn < 0 || rec.m_addTextColumn >= kCsvColumns || rec.m_labelIndex < 0 ||
        (rec.m_saveNamePosition != 0 && rec.m_saveNamePosition != 1))
        __builtin_trap();
    if (!std::memchr(rec.m_templateName, 0, sizeof rec.m_templateName) ||
        !std::memchr(rec.m_textBefore, 0, sizeof rec.m_textBefore) ||
        !std::memchr(rec.m_separator, 0, sizeof rec.m_separator))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_csvjobfiles";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    SetMessageBoxResponder([](const MessageBoxRequest&) { return int(IDOK); });
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    CcsvtempleteRec rec;
    QStringList names;
    ParseCsvTemplateFile(bytes, rec, &names);
    CheckRecord(rec);
    if (names.size() != kCsvColumns)
        __builtin_trap();

    // The same bytes as a job file; the first bytes' line as its rows.
    const QString prm = WriteFuzzScratchFile("csvjob", ".prm", data, size);
    if (prm.isEmpty())
        return 0;
    const QString rows = prm.left(prm.size() - 3) + QStringLiteral("csv");
    {
        QFile f(rows);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes.right(200));
    }
    {
        CScanjob job(prm);
        if (job.m_filesHeld) {
            CheckRecord(job.m_template);
            for (const QStringList& row : std::as_const(job.m_rows))
                if (CheckSaveName(row.value(0), 0) != 0)
                    __builtin_trap();
            job.FormatResultLine(0, true);
            job.FormatResultSample();
            job.m_filesHeld = 0; // the scratch files are not written back
        }
    }
    QFile::remove(rows);
    return 0;
}
