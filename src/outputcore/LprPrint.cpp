#include "outputcore/LprPrint.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/TIFFUty.h"
#include "platform/ChildProcess.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMsgLprFileMissing = 6921;
constexpr int kMsgLprFileNotConverted = 6922;
constexpr int kMsgLprSettingMissing = 6923;
constexpr int kMsgLprFileNotPrepared = 6924;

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

// The job and file name the server lists: the file name of the job's name path (of the file
// itself when there is none). Control characters would end a line of the LPD control file, so
// they become "_".
QString ControlFileName(const QString& namePath, const QString& file) {
    QString name = GetFileNamePart(namePath);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QFileInfo(file).fileName();
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'_';
    return name;
}

// What rlpr said, on one line; its status when it said nothing.
QString OneLine(const QByteArray& output, int status) {
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(output).split(u'\n'))
        if (const QString t = line.trimmed(); !t.isEmpty())
            lines << t;
    if (lines.isEmpty())
        return status == kChildProcessCancelled ? QStringLiteral("rlpr was stopped")
               : status < 0                     ? QStringLiteral("rlpr could not be run")
                                                : QStringLiteral("rlpr ended with status %1").arg(status);
    return lines.join(QStringLiteral(" / "));
}

} // namespace

int LprPrintFile(const divFTPserverList& server, ftpQueryList& job, QString* message,
                 const std::function<bool()>& cancelled) {
    // The client is started by its absolute path, never through a shell.
    const QString client = QStandardPaths::findExecutable(QStringLiteral("rlpr"));
    if (client.isEmpty())
        return OutputLprClientMissing;
    QString refusal;
    const int port = GetLprPort(&refusal);
    if (port == 0) {
        if (message)
            *message = refusal;
        return OutputLprFailed;
    }

    QString file = job.FileToSend();
    const bool jpeg = IsJpegFile(file);
    file = FixExtension(job, file, jpeg);
    if (!jpeg && !AllPagesArePackBits(file))
        RewriteAsPackBits(file);
    CTIFFUty::NormalizeRedPalette(file);

    // The server lists the job under the user's file name, not the work file's: rlpr names the
    // file as it is given, so it gets a link of that name in a private folder, its current
    // directory.
    const QString jobName = ControlFileName(job.NamePath(), file);
    QTemporaryDir linkFolder(GetTempWorkPath() + QStringLiteral("lpr-XXXXXX"));
    QString workingDirectory;
    QString argument = QFileInfo(file).absoluteFilePath();
    if (linkFolder.isValid() && QFile::link(argument, linkFolder.filePath(jobName))) {
        workingDirectory = linkFolder.path();
        argument = jobName;
    }
    // "-N": a user process cannot bind the privileged source port an LPD may ask for. "--" ends
    // the options, so a name that begins with "-" is a file name.
    const QStringList arguments = {QStringLiteral("-N"),         QStringLiteral("-H"),
                                   FromFixed(server.serverName), QStringLiteral("--port=%1").arg(port),
                                   QStringLiteral("-P"),         FromFixed(server.queueName),
                                   QStringLiteral("-J"),         jobName,
                                   QStringLiteral("--"),         argument};
    QByteArray output;
    const int status = RunChildProcessPolled(client, arguments, cancelled, 50, &output, workingDirectory);
    if (status == 0)
        return OutputSent;
    if (message)
        *message = OneLine(output, status);
    return OutputLprFailed;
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
    // Every failure says on standard error, in one line, what failed.
    auto fail = [](int code, int messageId, const QString& arg) {
        const QString line = CStringTable::Instance().Text(messageId).arg(arg);
        std::fprintf(stderr, "velmora: %s\n", line.toUtf8().constData());
        std::fflush(stderr);
        return code;
    };
    if (!QFileInfo(file).isFile())
        return fail(11, kMsgLprFileMissing, file);

    const QString type = file.right(3).toLower();
    QString toPrint;
    if (type == QLatin1String("pdf") || type == QLatin1String("kvd")) {
        const QString work = CreateWorkTempFile();
        if (work.isEmpty())
            return fail(9, kMsgLprFileNotConverted, file);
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
            return fail(9, kMsgLprFileNotConverted, file);
    }

    if (settingIndex < 0 || settingIndex >= static_cast<int>(settings.size()) ||
        settings[static_cast<size_t>(settingIndex)].serverName[0] == 0)
        return fail(10, kMsgLprSettingMissing, QString::number(settingIndex + 1));
    const divFTPserverList& server = settings[static_cast<size_t>(settingIndex)];

    if (toPrint.isEmpty()) {
        // The named file is the user's own: it is printed from a private copy, which the LPR
        // print may rename and rewrite.
        const QString work = CreateWorkTempFile();
        if (work.isEmpty())
            return fail(11, kMsgLprFileNotPrepared, file);
        toPrint = work + GetFileExtension(file);
        temporary << work << toPrint;
        if (!CopyFileWithProgress(file, nullptr, toPrint))
            return fail(11, kMsgLprFileNotPrepared, file);
    }

    ftpQueryList job;
    std::memset(&job, 0, sizeof(job));
    job.lprServer = server;
    job.page = 1;
    job.allPages = 0;
    job.copies = 1;
    job.SetNamePath(file);
    if (!job.SetFileToSend(toPrint))
        return fail(11, kMsgLprFileNotPrepared, file);
    QString message;
    const int result = LprPrintFile(server, job, &message);
    // The print may have given the file another name.
    temporary << job.FileToSend() << job.FileToSend() + QStringLiteral("-pb.tif");
    if (result == OutputSent)
        return 0;
    if (result == OutputLprClientMissing)
        message = LoadResString(203);
    const QString line = CStringTable::Instance().Text(227).arg(FromFixed(server.serverName), LprPortText(),
                                                                FromFixed(server.queueName), message);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return 11;
}
