#include "outputcore/LprPrint.h"

#include "base/AppPaths.h"
#include "base/FileUtils.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/TIFFUty.h"
#include "platform/ChildProcess.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <cstring>

namespace {

// Moves a file over another (replacing it), as one step.
bool ReplaceFile(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The file gets ".jpg" (JPEG content) or ".tif" appended unless its name ends in one of them.
// The name stays as it is when the file cannot be renamed or the longer name does not fit the job.
QString FixExtension(ftpQueryList& job, const QString& file, bool jpeg) {
    const QString tail = file.right(4).toLower();
    if (tail == QLatin1String(".tif") || tail == QLatin1String(".jpg"))
        return file;
    const QString renamed = file + (jpeg ? QStringLiteral(".jpg") : QStringLiteral(".tif"));
    if (renamed.toUtf8().size() >= static_cast<qsizetype>(sizeof(job.fileToSend)))
        return file;
    if (!QFile::rename(file, renamed))
        return file;
    job.SetFileToSend(renamed);
    return renamed;
}

// Rewrites every page as PackBits through "<file>-pb.tif"; a failed rewrite leaves the file as
// it was.
void RewriteAsPackBits(const QString& file) {
    const QString packBits = file + QStringLiteral("-pb.tif");
    const bool written =
        SaveAsPackBitsTIFF(file, nullptr, packBits, CurrentImageOpsSettings().jpegQFactor) == 1;
    if (!written || !ReplaceFile(packBits, file))
        QFile::remove(packBits);
}

} // namespace

int LprPrintFile(const divFTPserverList& server, ftpQueryList& job) {
    // The client is started by its absolute path, never through a shell.
    const QString client = QStandardPaths::findExecutable(QStringLiteral("rlpr"));
    if (client.isEmpty())
        return OutputLprClientMissing;

    QString file = job.FileToSend();
    const bool jpeg = IsJpegFile(file);
    file = FixExtension(job, file, jpeg);
    if (!jpeg && !AllPagesArePackBits(file))
        RewriteAsPackBits(file);
    CTIFFUty::NormalizeRedPalette(file);

    // "-N": a user process cannot bind the privileged source port an LPD may ask for.
    const QStringList arguments = {QStringLiteral("-N"),
                                   QStringLiteral("-H"),
                                   FromFixed(server.serverName),
                                   QStringLiteral("--port=%1").arg(GetLprPort()),
                                   QStringLiteral("-P"),
                                   FromFixed(server.queueName),
                                   QFileInfo(file).absoluteFilePath()};
    QByteArray output; // rlpr's messages are not shown
    const int status = RunChildProcess(client, arguments, &output);
    return status == 0 ? OutputSent : OutputLprFailed;
}

int CommandLineLprPrint(const QString& file, int settingIndex,
                        const std::vector<divFTPserverList>& settings) {
    // Every temporary file made here; removed on every way out.
    QStringList temporary;
    struct Cleanup {
        QStringList& files;
        ~Cleanup() {
            for (const QString& f : files)
                QFile::remove(f);
        }
    } cleanup{temporary};

    const QString type = file.right(3).toLower();
    QString toPrint;
    if (type == QLatin1String("pdf") || type == QLatin1String("kvd")) {
        const QString work = CreateWorkTempFile();
        if (work.isEmpty())
            return 9;
        toPrint = work + QStringLiteral(".tif");
        temporary << work << toPrint << toPrint + QStringLiteral(".br.tif");
        bool converted = false;
        if (type == QLatin1String("pdf")) {
            // The reader writes every page of the document; the print takes the first.
            const QString allPages = work + QStringLiteral("-all.tif");
            temporary << allPages << allPages + QStringLiteral(".br.tif");
            CPDFParse pdf(file, true);
            converted = pdf.IsValid() && pdf.SaveAsTIFF(allPages) == 1 &&
                        ExtractImagePage(1, allPages, nullptr, toPrint);
        } else {
            KVDCONVERTER::CKVDDecoder decoder;
            converted = decoder.DecodeToTIFF(file, toPrint) == 0;
        }
        if (!converted)
            return 9;
    }

    if (settingIndex < 0 || settingIndex >= static_cast<int>(settings.size()) ||
        settings[static_cast<size_t>(settingIndex)].serverName[0] == 0)
        return 10;
    const divFTPserverList& server = settings[static_cast<size_t>(settingIndex)];

    if (toPrint.isEmpty()) {
        // The named file is the user's own: it is printed from a private copy, which the LPR
        // print may rename and rewrite.
        const QString work = CreateWorkTempFile();
        if (work.isEmpty())
            return 11;
        toPrint = work + GetFileExtension(file);
        temporary << work << toPrint;
        if (!CopyFileWithProgress(file, nullptr, toPrint))
            return 11;
    }

    ftpQueryList job;
    std::memset(&job, 0, sizeof(job));
    job.lprServer = server;
    job.page = 1;
    job.allPages = 0;
    job.copies = 1;
    job.SetNamePath(file);
    if (!job.SetFileToSend(toPrint))
        return 11;
    const int result = LprPrintFile(server, job);
    // The print may have given the file another name.
    temporary << job.FileToSend() << job.FileToSend() + QStringLiteral("-pb.tif");
    return result == OutputSent ? 0 : 11;
}
