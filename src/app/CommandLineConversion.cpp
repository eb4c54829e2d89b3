#include "app/CommandLineConversion.h"

#include "app/CAnalyzeCommandLine.h"
#include "app/CommandLineReport.h"
#include "app/CrashDump.h"
#include "app/ProgramIdentity.h"
#include "base/DiskUtils.h"
#include "base/InstanceWorkFolder.h"
#include "formats/StoredFormatSettings.h"
#include "ocr/OcrSettings.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdio>

bool IsConversionCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return CAnalyzeCommandLine::ModeOf(arguments) == CAnalyzeCommandLine::ModeConvert;
}

int RunCommandLineConversion(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    SetProgramIdentity();
    // A crash box would wait for an answer from nobody, holding the caller's pipes: a conversion
    // that crashes names its dump on standard error and ends with its signal.
    InstallAppCrashHandler(QCoreApplication::applicationFilePath(), CrashReport::StandardError);
    SetProgramLocale();

    // Only the settings that change the written files are read; nothing is written back, so
    // conversions need not wait for each other or for a starting window (start-up lock). They
    // are read through one open settings file rather than one for every value.
    const CSettingsStore store(CSettingsStore::User, CSettingsStore::Batched);
    CStoredFormatSettings::Read(store).Install();
    QString ocrReplaced;
    SetOcrSettings(COcrSettings::Read(store, &ocrReplaced));
    if (!ocrReplaced.isEmpty())
        std::fprintf(stderr, "velmora: %s\n", ocrReplaced.toUtf8().constData());

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    // The work folders of conversions that were killed (their intermediate pages) go now; those of
    // running processes stay, held by their locks.
    CInstanceWorkFolder::RemoveUnheld(GetWorkRoot());
    CAnalyzeCommandLine analyzer(arguments);
    const int result = analyzer.Analyze();
    ReportCommandLineResult(analyzer, result);
    return result;
}
