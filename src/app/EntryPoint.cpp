#include "app/EntryPoint.h"

#include "app/AppCommands.h"
#include "app/CommandFaces.h"
#include "app/CrashDump.h"
#include "app/CrashDumpNameKeeper.h"
#include "app/QtTranslations.h"
#include "app/Velmora4App.h"
#include "platform/CrashHandler.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QFileInfo>

QString BuildRawCommandLine(const QStringList& arguments) {
    QStringList parts;
    for (QString a : arguments) {
        // A relative name means the folder this start runs in, also when no such file exists:
        // the running instance, which has its own folder, then reports the full path.
        if (!a.isEmpty() && QFileInfo(a).isRelative())
            a = QFileInfo(a).absoluteFilePath();
        parts.append(a.isEmpty() || a.contains(u' ') ? u'"' + a + u'"' : a);
    }
    return parts.join(u' ');
}

int RunApplication(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationName(QStringLiteral("Velmora v2.2"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION_STRING));
    InstallQtTranslations(qapp);
    InstallIconTheme();

    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (args.size() == 2 && args[0] == QLatin1String(kCrashBoxArgument)) {
        ShowCrashBox(args[1]);
        return 0;
    }

    InstallAppCrashHandler(QApplication::applicationFilePath());
    // The dump name carries the local minute: renewed right after every minute boundary.
    CCrashDumpNameKeeper dumpNameKeeper;

    CVelmora4App app;
    SetMessageBoxCaption(app.m_pszAppName);
    AppStartOptions options;
    options.arguments = args;
    options.commandLine = BuildRawCommandLine(args);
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
