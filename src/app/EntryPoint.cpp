#include "app/EntryPoint.h"

#include "app/AppCommands.h"
#include "app/CFileDialogColumns.h"
#include "app/CommandFaces.h"
#include "app/CommandLineConversion.h"
#include "app/CrashDump.h"
#include "app/CrashDumpNameKeeper.h"
#include "app/NoDisplayStart.h"
#include "app/ProgramIdentity.h"
#include "app/QtTranslations.h"
#include "app/Velmora4App.h"
#include "platform/CrashHandler.h"
#include "platform/MessageBox.h"
#include "platform/WidgetMessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <unistd.h>

QList<QByteArray> HandoverArguments(const QList<QByteArray>& arguments) {
    QByteArray folder;
    QList<QByteArray> out;
    for (const QByteArray& a : arguments) {
        if (a.isEmpty() || a.startsWith('/')) {
            out.append(a);
            continue;
        }
        if (folder.isEmpty()) {
            char buffer[PATH_MAX];
            folder =
                ::getcwd(buffer, sizeof buffer) ? QByteArray(buffer) : QFile::encodeName(QDir::currentPath());
        }
        out.append(folder + (folder.endsWith('/') ? "" : "/") + a);
    }
    return out;
}

QList<QByteArray> EncodedArguments(const QStringList& arguments) {
    QList<QByteArray> out;
    for (const QString& a : arguments)
        out.append(QFile::encodeName(a));
    return out;
}

int RunApplication(int argc, char** argv) {
    // A conversion is decided before any window system is touched: it needs none.
    if (IsConversionCommandLine(argc, argv))
        return RunCommandLineConversion(argc, argv);
    // Without a display the window system would abort the process: the start ends with a message.
    if (!HasDisplay() || UsageWithoutVisibleWindows(argc, argv))
        return RunWithoutDisplay(argc, argv);

    ReadJapaneseDateLocale();
    GuardDisplayOpening();
    QApplication qapp(argc, argv);
    ReleaseDisplayGuard();
    SetProgramIdentity();
    InstallWidgetMessageBoxes();
    InstallQtTranslations(qapp);
    CFileDialogColumns::Install(qapp);
    InstallIconTheme();

    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (args.size() == 2 && args[0] == QLatin1String(kCrashBoxArgument)) {
        ShowCrashBox(args[1]);
        return 0;
    }

    // On a platform that shows nothing, a crash box would wait for ever: the dump is named on
    // standard error instead.
    InstallAppCrashHandler(QApplication::applicationFilePath(),
                           WindowsAreVisible() ? CrashReport::Box : CrashReport::StandardError);
    // The dump name carries the local minute: renewed right after every minute boundary.
    CCrashDumpNameKeeper dumpNameKeeper;

    CVelmora4App app;
    SetMessageBoxCaption(app.m_pszAppName);
    AppStartOptions options;
    options.arguments = args;
    // QApplication has taken its own options out of argv: what is left are ours, as given.
    for (int i = 1; i < argc; ++i)
        options.rawArguments.append(QByteArray(argv[i]));
    options.analyseCommandLine = [args](CVelmora4App& a, int* mode) {
        return AnalyzeStartCommandLine(a, args, mode);
    };
    const AppStartEnd end = app.InitInstance(options);
    int code = 0;
    switch (end) {
    case AppStartEnd::Failed:
        delete app.m_pMainWnd.data();
        code = app.ExitInstance();
        break;
    case AppStartEnd::EndedNoWindow:
        code = app.ExitInstance();
        break;
    case AppStartEnd::Running:
        QApplication::setQuitOnLastWindowClosed(true);
        QApplication::exec();
        code = app.ExitInstance();
        break;
    }
    return code;
}
