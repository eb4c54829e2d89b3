#include "app/CAnalyzeCommandLine.h"

#include "app/ProgramIdentity.h"
#include "base/DiskUtils.h"
#include "base/FileNames.h"
#include "base/FileUtils.h"
#include "formats/KvdResult.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "platform/AtomicFileWriter.h"
#include "platform/StringTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <sys/stat.h>

namespace {

// An option is compared without case on its ASCII letters only; the text itself is never changed.
bool IsOption(const QString& argument, const char* option) {
    return argument.compare(QLatin1String(option), Qt::CaseInsensitive) == 0;
}

bool StartsWithOption(const QString& argument, const char* option) {
    return argument.startsWith(QLatin1String(option), Qt::CaseInsensitive);
}

bool AllDigits(const QString& text) {
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The conversion digit of "/c<n>": the number after "/c" (none gives 0); -1 when the argument is
// no conversion option at all.
int ConvertDigit(const QString& first) {
    if (!StartsWithOption(first, "/c"))
        return -1;
    const QString rest = first.mid(2);
    if (!AllDigits(rest))
        return -1;
    if (rest.isEmpty())
        return 0;
    bool ok = false;
    const int n = rest.toInt(&ok);
    return ok ? n : 99; // a digit run too long for a number names no known target type
}

enum SourceType { SourceNone, SourceTiff, SourcePdf, SourceKvd };

SourceType TypeOfSource(const QString& path) {
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".tif")) || lower.endsWith(QLatin1String(".tiff")))
        return SourceTiff;
    if (lower.endsWith(QLatin1String(".pdf")))
        return SourcePdf;
    if (lower.endsWith(QLatin1String(".kvd")))
        return SourceKvd;
    return SourceNone;
}

// Kind by source type and target digit, -1 for a refused combination.
int KindOf(SourceType type, int digit) {
    switch (type) {
    case SourceTiff:
        return digit == 1 ? CAnalyzeCommandLine::TiffToPdf : digit == 2 ? CAnalyzeCommandLine::TiffToKvd : -1;
    case SourcePdf:
        return digit == 0 ? CAnalyzeCommandLine::PdfToTiff : digit == 2 ? CAnalyzeCommandLine::PdfToKvd : -1;
    case SourceKvd:
        return digit == 0 ? CAnalyzeCommandLine::KvdToTiff : digit == 1 ? CAnalyzeCommandLine::KvdToPdf : -1;
    case SourceNone:
        break;
    }
    return -1;
}

QString FolderPart(const QString& path) {
    const QString folder = QFileInfo(path).path();
    return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// True when both paths lead to the same existing file (device and inode, links followed).
bool SameFile(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void RemoveWorkFiles(const QString& work) {
    if (work.isEmpty())
        return;
    QFile::remove(work);
    QFile::remove(work + QStringLiteral(".br.tif"));
}

} // namespace

CAnalyzeCommandLine::CAnalyzeCommandLine(const QStringList& arguments, CommandLineServices services)
    : m_arguments(arguments), m_services(std::move(services)) {}

QString CAnalyzeCommandLine::Argument(int index) const {
    return index < m_arguments.size() ? m_arguments.at(index) : QString();
}

int CAnalyzeCommandLine::Analyze() {
    m_mode = ModeNone;
    if (m_arguments.isEmpty())
        return NoOption;
    if (IsOption(m_arguments.first().trimmed(), "/?"))
        return Usage;
    m_mode = ModeOf(m_arguments);
    if (m_mode == ModeNone)
        return NoOption;

    switch (m_mode) {
    case ModeLprPrint: {
        const int r = ParseLprPrint();
        if (r != Done)
            return r;
        return m_services.lprPrint ? m_services.lprPrint(m_lprFile, m_lprIndex) : StepFailed;
    }
    case ModePrint:
    case ModePrintTo: {
        const int r = ParsePrint();
        if (r != Done)
            return r;
        if (m_services.directPrint)
            m_services.directPrint(m_printFile, m_printerName, m_driverName, m_portName,
                                   m_mode == ModePrintTo);
        return Done;
    }
    default: {
        const int r = ParseConvert();
        return r != Done ? r : Convert();
    }
    }
}

int CAnalyzeCommandLine::ModeOf(const QStringList& arguments) {
    if (arguments.isEmpty())
        return ModeNone;
    const QString first = arguments.first().trimmed();
    if (IsOption(first, "/p0"))
        return ModeLprPrint;
    if (IsOption(first, "/pt"))
        return ModePrintTo;
    if (IsOption(first, "/p"))
        return ModePrint;
    if (ConvertDigit(first) >= 0)
        return ModeConvert;
    return ModeNone;
}

int CAnalyzeCommandLine::ParseLprPrint() {
    m_lprFile = Argument(1).trimmed();
    if (m_lprFile.isEmpty())
        return MissingFile;
    m_lprIndex = 0;
    const QString setting = Argument(2).trimmed();
    if (StartsWithOption(setting, "/s")) {
        // "/s<n>" selects LPR setting n. The number is read as far as it is one (none gives 0);
        // a number that names no setting is answered by the LPR print itself.
        const QString text = setting.mid(2).trimmed();
        qsizetype end = 0;
        if (end < text.size() && (text[end] == u'-' || text[end] == u'+'))
            ++end;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9' && end < 9)
            ++end;
        const int n = text.left(end).toInt();
        m_lprIndex = n - 1;
    }
    return Done;
}

int CAnalyzeCommandLine::ParsePrint() {
    m_printFile = Argument(1).trimmed();
    m_printerName = Argument(2).trimmed();
    m_driverName = Argument(3).trimmed();
    m_portName = Argument(4).trimmed();
    if (m_printFile.isEmpty() || !QFileInfo(m_printFile).isFile())
        return MissingFile;
    if (m_mode == ModePrintTo && m_driverName.isEmpty())
        return MissingFile;
    return Done;
}

int CAnalyzeCommandLine::ParseConvert() {
    const int digit = ConvertDigit(m_arguments.value(0).trimmed());
    if (m_arguments.size() < 2)
        return MissingFile;
    m_source = Argument(1).trimmed();
    if (m_source.isEmpty())
        return MissingFile;
    m_kind = KindOf(TypeOfSource(m_source), digit);
    if (m_kind < 0)
        return Unsupported;

    // "/W" forbids overwriting wherever it stands; "/D:" names the target, either in the same
    // argument or, when it stands alone, in the next one; "/T:" turns OCR on with its languages
    // or, as "/T:-", off.
    m_overwrite = true;
    m_ocrOption = 0;
    m_ocrLanguages.clear();
    bool namedTarget = false;
    for (int i = 2; i < m_arguments.size(); ++i) {
        const QString a = m_arguments.at(i).trimmed();
        if (IsOption(a, "/w")) {
            m_overwrite = false;
        } else if (StartsWithOption(a, "/t:")) {
            const QString languages = a.mid(3).trimmed();
            m_ocrOption = languages == QLatin1String("-") ? -1 : 1;
            m_ocrLanguages = m_ocrOption > 0 ? languages : QString();
        } else if (StartsWithOption(a, "/d:") && !namedTarget) {
            namedTarget = true;
            if (a.size() == 3) {
                if (i + 1 >= m_arguments.size())
                    return InvalidTargetName;
                m_target = m_arguments.at(++i).trimmed();
            } else {
                m_target = a.mid(3).trimmed();
            }
        }
    }
    if (!namedTarget)
        m_target = MakeConvertTarget(m_source, m_kind);
    // Arguments are read as UTF-8: bytes that are not UTF-8 come out as U+FFFD, and a file made
    // from that text would not bear the name the user gave. Such a target is refused.
    if (!IsValidFileName(m_target) || m_target.contains(QChar::ReplacementCharacter))
        return InvalidTargetName;
    if (m_target.right(3).compare(m_source.right(3), Qt::CaseInsensitive) == 0)
        return SameType;
    return Done;
}

int CAnalyzeCommandLine::Convert() {
    if (!QFileInfo(m_source).isFile())
        return MissingFile;
    if (!PathOrFolderExists(m_target, true))
        return TargetFolderMissing;
    if (!CanCreateFileInFolder(FolderPart(m_target), true))
        return TargetFolderNotWritable;
    // Source and target are compared as files, not as names: a target that is a link to the
    // source (or another name of it) would have the source rewritten in place.
    if (SameFile(m_source, m_target))
        return SameType;
    if (QFileInfo::exists(m_target) && !m_overwrite)
        return Done;

    // The text layer of a PDF target: the option of the run, else the setting. Languages whose
    // data is missing are refused here, before anything is written.
    m_message.clear();
    COcrSettings ocr = GetOcrSettings();
    if (m_ocrOption != 0) {
        ocr.enabled = m_ocrOption > 0;
        ocr.languages = m_ocrLanguages;
    }
    const bool pdfTarget = m_kind == TiffToPdf || m_kind == KvdToPdf;
    ocr.enabled = ocr.enabled && pdfTarget;
    if (ocr.enabled) {
        // Each language is loaded once however often the list names it; orientation data alone
        // recognises no text, and a data file that is there but damaged is named as such.
        if (const QString normal = COcrEngine::NormalLanguages(ocr.languages); !normal.isEmpty())
            ocr.languages = normal;
        const QStringList missing = COcrEngine::MissingLanguages(ocr.languages, ocr.dataPath);
        if (!missing.isEmpty()) {
            m_message = LoadResString(2960, missing.join(u'+'));
            return OcrLanguageMissing;
        }
        if (const QStringList other = COcrEngine::NonRecognitionLanguages(ocr.languages); !other.isEmpty()) {
            m_message = LoadResString(7702, other.join(u'+'));
            return OcrLanguageMissing;
        }
        if (const QStringList damaged = COcrEngine::DamagedLanguages(ocr.languages, ocr.dataPath);
            !damaged.isEmpty()) {
            m_message = LoadResString(7703, damaged.join(u'+'));
            return OcrLanguageMissing;
        }
    }
    SetOcrSettings(ocr);
    TakeOcrReport();

    // The new file is made under a staged name beside the target and renamed over it only when
    // it is complete: until then an earlier target stays as it was, also when the process is
    // killed half-way (the next write into the folder removes the staged leftovers).
    CAtomicFileWriter stage(m_target);
    // The format written is the one the given name asks for, also when that name is a link to a
    // file with another extension (the file behind the link is what gets replaced).
    if (!stage.OpenStaged(m_target))
        return StepFailed;
    IConvertSteps* steps = m_services.convert ? m_services.convert : ProgramConvertSteps();
    // A TIFF's red layer goes to the companion "<file>.br.tif" of the file written.
    const QString stagedCompanion = stage.TempPath() + QStringLiteral(".br.tif");
    int result = steps ? RunConversion(*steps, stage.TempPath()) : StepFailed;
    m_message = OcrReportMessage(TakeOcrReport());
    if (result == Done && (!QFileInfo(stage.TempPath()).isFile() || !stage.CommitStaged()))
        result = StepFailed;
    if (result != Done) {
        stage.Abort();
        QFile::remove(stagedCompanion);
        return result;
    }
    // The companion follows its page file; an earlier target's companion does not belong to the
    // new file.
    const QString companion = stage.Target() + QStringLiteral(".br.tif");
    if (QFileInfo::exists(stagedCompanion)) {
        if (std::rename(QFile::encodeName(stagedCompanion).constData(),
                        QFile::encodeName(companion).constData()) != 0) {
            QFile::remove(stagedCompanion);
            return StepFailed;
        }
    } else if (m_kind == PdfToTiff || m_kind == KvdToTiff) {
        QFile::remove(companion);
    }
    return result;
}

int CAnalyzeCommandLine::RunConversion(IConvertSteps& steps, const QString& out) {
    switch (m_kind) {
    case TiffToPdf: {
        // A page the reader refuses makes a source that cannot be read, as a file that cannot be
        // opened does; "not supported" is kept for pairs of file types.
        const int r = steps.ConvertImageFile(m_source, out);
        return r == -1 || r == -100 ? SourceUnreadable : r != 1 ? StepFailed : Done;
    }
    case TiffToKvd: {
        const int r = steps.KvdCreateFromImage(m_source, out);
        return r == 1 || r == 34 ? SourceUnreadable : r != 0 ? StepFailed : Done;
    }
    case PdfToTiff: {
        const int r = steps.PdfToTiff(m_source, out);
        return r < 0 ? SourceUnreadable : r != 1 ? StepFailed : Done;
    }
    case PdfToKvd: {
        const QString work = CreateWorkTempFile();
        if (work.isEmpty())
            return StepFailed;
        int result = Done;
        const int r = steps.PdfToTiff(m_source, work);
        if (r < 0) {
            result = SourceUnreadable;
        } else if (r != 1) {
            result = StepFailed;
        } else {
            const int k = steps.KvdCreateFromImage(work, out);
            result = k == 1 ? SourceUnreadable : k != 0 ? StepFailed : Done;
        }
        RemoveWorkFiles(work);
        return result;
    }
    case KvdToTiff: {
        const int r = steps.KvdDecodeToTiff(m_source, out);
        return r == 1 || r == KVD_PAGE_DATA_UNSOUND ? SourceUnreadable
               : r == 16                            ? Unsupported
               : r != 0                             ? StepFailed
                                                    : Done;
    }
    case KvdToPdf: {
        const QString work = CreateWorkTempFile();
        if (work.isEmpty())
            return StepFailed;
        int result = Done;
        const int r = steps.KvdDecodeToTiff(m_source, work);
        if (r != 0) {
            result = r == 1 || r == KVD_PAGE_DATA_UNSOUND ? SourceUnreadable
                     : r == 16                            ? Unsupported
                                                          : StepFailed;
        } else {
            const int c = steps.ConvertImageFile(work, out);
            result = c == -100 ? SourceUnreadable : c != 1 ? StepFailed : Done;
        }
        RemoveWorkFiles(work);
        return result;
    }
    default:
        return Unsupported;
    }
}

QString CAnalyzeCommandLine::UsageText() {
    const QStringList lines = {
        QStringLiteral("コマンドライン書式の説明"),
        QString(),
        QStringLiteral("[LPRプリントを行う]"),
        QStringLiteral("velmora /p0\tファイル名 [/sn] （nはLPR設定番号　省略時s1）"),
        QString(),
        QStringLiteral("[システムの既定のプリンタで印刷する]"),
        QStringLiteral("velmora /p\tファイル名\t\t"),
        QString(),
        QStringLiteral("[指定したプリンタで印刷する]"),
        QStringLiteral("velmora /pt\tファイル名 プリンタ プリンタ名 プリンタポート\t"),
        QString(),
        QStringLiteral("[ファイル変換を行う]"),
        QStringLiteral("velmora /Cn\tファイル名 [/D:保存先ファイル名] [/W] [/T:言語]\t"),
        QStringLiteral("\t（n=0 TIFFに変換  n=1 PDFに変換  n=2 KVDに変換）"),
        QStringLiteral("\t(/D　省略時は変換元フォルダに拡張子を変えて保存)"),
        QStringLiteral("\t(/W　上書き保存をしない)"),
        QStringLiteral("\t(/T:jpn+eng　PDFに文字認識のテキストを付ける  /T:-　付けない)"),
        QStringLiteral("\t\t\t\t\t\t"),
        ProgramNameAndVersion(),
    };
    return lines.join(u'\n');
}

QString MakeConvertTarget(const QString& source, int kind) {
    const char* extension =
        (kind == CAnalyzeCommandLine::TiffToPdf || kind == CAnalyzeCommandLine::KvdToPdf)    ? ".pdf"
        : (kind == CAnalyzeCommandLine::PdfToTiff || kind == CAnalyzeCommandLine::KvdToTiff) ? ".tif"
                                                                                             : ".kvd";
    const QString name = GetFileNamePart(source, true);
    return GetFolderOfPath(source) + name + QLatin1String(extension);
}

bool PathOrFolderExists(const QString& path, bool folderFlag) {
    if (path.isEmpty())
        return false;
    if (!folderFlag)
        return QFileInfo(path).isFile();
    return QFileInfo(FolderPart(path)).isDir(); // the folder the path lies in
}

bool CanCreateFileInFolder(const QString& path, bool folderFlag) {
    const QString folder = folderFlag ? path : FolderPart(path);
    return QFileInfo(folder).isDir() && IsFolderWritable(folder);
}
