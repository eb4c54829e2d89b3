// The command line and the handover: a first byte "H" hands the rest, as a running instance
// receives it from the socket, to the handover's decoding and open; any other first byte makes the rest, one
// argument per line, the program's command line. An argument starting with "@" names a file of a work folder
// below the run's HOME that holds a TIFF, a PDF and a KVD file and an earlier "out.pdf".
//
// A conversion runs only between files of the work folder, with converters that write a partial
// target and then succeed or fail as the input's length says. Whatever the arguments, a target
// that existed keeps its bytes unless the conversion succeeded with overwriting allowed.
#include "FuzzEnvironment.h"
#include "app/CAnalyzeCommandLine.h"
#include "app/Velmora4App.h"
#include "platform/LocalInstanceServer.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstdint>

namespace {

constexpr size_t kMaxInput = 4096;

// Answers as the program's converters do: success or the given failure, after writing a partial
// target as a converter that breaks off would.
struct FuzzSteps : IConvertSteps {
    bool succeed = true;
    int Answer(const QString& target, int success, int failure) {
        WriteFuzzFile(target, succeed ? QByteArray("converted") : QByteArray("half"));
        return succeed ? success : failure;
    }
    int ConvertImageFile(const QString&, const QString& target) override { return Answer(target, 1, 0); }
    int KvdCreateFromImage(const QString&, const QString& target) override { return Answer(target, 0, 5); }
    int KvdDecodeToTiff(const QString&, const QString& target) override { return Answer(target, 0, 1); }
    int PdfToTiff(const QString&, const QString& target) override { return Answer(target, 1, 0); }
};

// The work folder, emptied and filled afresh for every input.
QString ResetWorkFolder() {
    const QString folder = QDir::homePath() + QStringLiteral("/cmdline");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const char* name : {"/a.tif", "/b.pdf", "/c.kvd", "/out.pdf"})
        WriteFuzzFile(folder + QLatin1String(name), QByteArray("earlier ") + name);
    return folder;
}

bool InsideFolder(const QString& path, const QString& folder) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(folder + u'/');
}

void RunCommandLine(const QString& text, bool convertersSucceed) {
    const QString folder = ResetWorkFolder();
    QStringList arguments;
    for (QString a : text.split(u'\n')) {
        if (a.startsWith(u'@'))
            a = folder + a.mid(1);
        arguments << a;
    }
    FuzzSteps steps;
    steps.succeed = convertersSucceed;
    CommandLineServices services;
    services.lprPrint = [](const QString&, int) { return 0; };
    services.directPrint = [](const QString&, const QString&, const QString&, const QString&, bool) {};
    services.convert = &steps;
    CAnalyzeCommandLine cmd(arguments, services);

    const QString first = arguments.value(0).trimmed();
    if (!first.startsWith(QLatin1String("/c"), Qt::CaseInsensitive)) {
        cmd.Analyze();
        return;
    }
    if (cmd.ParseConvert() != CAnalyzeCommandLine::Done)
        return;
    const QString source = cmd.Source(), target = cmd.Target();
    if (cmd.ConvertKind() < CAnalyzeCommandLine::TiffToPdf ||
        cmd.ConvertKind() > CAnalyzeCommandLine::KvdToPdf ||
        target.right(3).compare(source.right(3), Qt::CaseInsensitive) == 0)
        __builtin_trap();
    // Files are written only inside the work folder.
    if (!InsideFolder(source, folder) || !InsideFolder(target, folder))
        return;
    QFile earlier(target);
    const bool existed = QFileInfo(target).isFile();
    const QByteArray before = existed && earlier.open(QIODevice::ReadOnly) ? earlier.readAll() : QByteArray();
    earlier.close();
    const int result = cmd.Convert();
    if (existed && !(result == CAnalyzeCommandLine::Done && cmd.OverwriteAllowed())) {
        QFile after(target);
        if (!after.open(QIODevice::ReadOnly) || after.readAll() != before)
            __builtin_trap();
    }
}

void RunHandover(const QByteArray& payload) {
    QList<QByteArray> arguments;
    if (!CLocalInstanceServer::DecodeArguments(payload, &arguments))
        return;
    // A payload that decodes is exactly the encoding of what it decoded to: nothing is lost or
    // split on the way.
    if (CLocalInstanceServer::EncodeArguments(arguments) != payload)
        __builtin_trap();
    // Without a main window nothing opens; the names are still checked and reported.
    static CVelmora4App* app = new CVelmora4App;
    app->OnHandoverArguments(arguments);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    WriteFuzzSeedBytes(seeds, "lpr.txt", "/p0\n@/a.tif\n/s2");
    WriteFuzzSeedBytes(seeds, "printto.txt", "/PT\n@/b.pdf\nprinter\nPrinter Name\nport");
    WriteFuzzSeedBytes(seeds, "convert.txt", "/c1\n@/a.tif\n/D:@/out.pdf");
    WriteFuzzSeedBytes(seeds, "convert-nooverwrite.txt", "/C0\n@/c.kvd\n/W\n/d:\n@/new.tif ");
    WriteFuzzSeedBytes(seeds, "usage.txt", "/?");
    WriteFuzzSeedBytes(seeds, "handover.txt",
                       QByteArray("H\0\0\0\x0e/tmp/x \"y\".tif\0\0\0\x0a/tmp/b.vl3", 33));
    WriteFuzzSeedBytes(seeds, "handover-raw.txt", QByteArray("H\0\0\0\x0b/tmp/\xff\xfe.pdf", 16));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_commandline", true, IDOK);
    if (data[0] == 'H')
        RunHandover(QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1)));
    else
        RunCommandLine(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)),
                       size % 2 == 0);
    return 0;
}
