#include "app/CommandLineReport.h"

#include "app/CAnalyzeCommandLine.h"
#include "platform/StringTable.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

constexpr int kMsgNoFileArgument = 6910;
constexpr int kMsgSourceMissing = 6911;
constexpr int kMsgTargetFolderMissing = 6912;
constexpr int kMsgStepFailed = 6913;
constexpr int kMsgSourceUnreadable = 6914;
constexpr int kMsgUnsupported = 6915;
constexpr int kMsgSameFile = 6916;
constexpr int kMsgInvalidTarget = 6917;
constexpr int kMsgTargetFolderNotWritable = 6918;
constexpr int kMsgPrintFileMissing = 6919;
constexpr int kMsgOtherFailure = 6920;
constexpr int kMsgPrinterNotNamed = 7602;

QString& StepDetail() {
    static QString detail;
    return detail;
}

// A path as the user gave it: a name that is not valid UTF-8 shows its replacement characters.
QString Shown(const QString& path) {
    return path.isEmpty() ? QStringLiteral("\"\"") : path;
}

} // namespace

void SetCommandLineStepDetail(const QString& detail) {
    StepDetail() = detail;
}

QString CommandLineFailureText(const CAnalyzeCommandLine& analyzer, int result) {
    using A = CAnalyzeCommandLine;
    if (result == A::Done || result == A::Usage || result == A::NoOption)
        return QString();
    const int mode = analyzer.Mode();
    // The LPR print says its own failures with their cause.
    if (mode == A::ModeLprPrint && result != A::MissingFile)
        return QString();
    // One text is said: it is looked up in the program's files without indexing all of them.
    QString text;
    if (mode == A::ModeLprPrint || mode == A::ModePrint || mode == A::ModePrintTo) {
        const QString file = mode == A::ModeLprPrint ? analyzer.LprFile() : analyzer.PrintFile();
        if (file.isEmpty())
            text = CStringTable::CompiledText(kMsgNoFileArgument);
        else if (mode == A::ModePrintTo && QFileInfo(file).isFile())
            // The file is there: what is missing is the printer ("/pt" names it with its driver).
            text = CStringTable::CompiledText(kMsgPrinterNotNamed).arg(Shown(analyzer.PrinterName()));
        else
            text = CStringTable::CompiledText(kMsgPrintFileMissing).arg(file);
    } else {
        switch (result) {
        case A::MissingFile:
            text = analyzer.Source().isEmpty()
                       ? CStringTable::CompiledText(kMsgNoFileArgument)
                       : CStringTable::CompiledText(kMsgSourceMissing).arg(analyzer.Source());
            break;
        case A::TargetFolderMissing:
            text = CStringTable::CompiledText(kMsgTargetFolderMissing).arg(Shown(analyzer.Target()));
            break;
        case A::StepFailed:
            text =
                CStringTable::CompiledText(kMsgStepFailed).arg(analyzer.Source(), Shown(analyzer.Target()));
            break;
        case A::SourceUnreadable:
            text = CStringTable::CompiledText(kMsgSourceUnreadable).arg(analyzer.Source());
            break;
        case A::Unsupported:
            text = CStringTable::CompiledText(kMsgUnsupported).arg(analyzer.Source());
            break;
        case A::SameType:
            text = CStringTable::CompiledText(kMsgSameFile).arg(analyzer.Source(), Shown(analyzer.Target()));
            break;
        case A::InvalidTargetName:
            text = CStringTable::CompiledText(kMsgInvalidTarget).arg(Shown(analyzer.Target()));
            break;
        case A::OcrLanguageMissing:
            text = analyzer.Message();
            break;
        case A::TargetFolderNotWritable:
            text = CStringTable::CompiledText(kMsgTargetFolderNotWritable).arg(Shown(analyzer.Target()));
            break;
        default:
            text = CStringTable::CompiledText(kMsgOtherFailure).arg(result);
            break;
        }
    }
    const QString detail = StepDetail();
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    // One line: a name holding a line break does not break it.
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}

void ReportCommandLineResult(const CAnalyzeCommandLine& analyzer, int result) {
    QString text = CommandLineFailureText(analyzer, result);
    // A run that succeeded can still have something to say (pages written without their text).
    if (text.isEmpty() && result == CAnalyzeCommandLine::Done)
        text = analyzer.Message();
    StepDetail().clear();
    if (text.isEmpty())
        return;
    std::fprintf(stderr, "velmora: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

bool IsUsageRequest(const QStringList& arguments) {
    return !arguments.isEmpty() && arguments.first().trimmed() == QLatin1String("/?");
}

void PrintUsageText() {
    std::fprintf(stdout, "%s\n", CAnalyzeCommandLine::UsageText().toUtf8().constData());
    std::fflush(stdout);
}
