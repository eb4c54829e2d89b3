// What the program is given and where it works: the private work folder (refused when it is not a
// plain folder of this user, at every level below the temporary folder), the runtime folder of
// the locks, stale work files of killed runs, command-line targets (names that are not UTF-8,
// symbolic links), the one line every failed command line writes, and starts without a display
// that can be used.
#include "AppCoreTestSupport.h"
#include "app/CToolbarCustomiseRules.h"
#include "app/OutputExitWait.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "formats/TIFFUty.h"
#include "outputcore/OutputQueue.h"
#include "platform/AtomicFileWriter.h"
#include "platform/NamedLock.h"
#include "platform/SettingsStore.h"
#include "support/ClaimPdf.h"
#include "support/ClaimTiff.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "viewer/CThumb.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct RunResult {
    int exitCode = -1; // -1: did not end normally (a signal, an abort)
    QByteArray out;
    QByteArray err;
    // The program's own lines on standard error (the window system may add warnings of its own).
    QStringList ErrLines() const {
        QStringList lines = QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& l) { return !l.startsWith(QLatin1String("velmora:")); });
        return lines;
    }
};

// The argument and environment arrays of a program started with posix_spawn: this process's
// environment changed by `set` (empty value = removed).
class SpawnArguments {
public:
    SpawnArguments(const QByteArray& path, const QList<QByteArray>& args,
                   const QList<QPair<QByteArray, QByteArray>>& set)
        : m_args(QList<QByteArray>{path} + args) {
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            bool replaced = false;
            for (const auto& [name, value] : set)
                replaced = replaced || entry.startsWith(name + '=');
            if (!replaced)
                m_env.append(entry);
        }
        for (const auto& [name, value] : set)
            if (!value.isEmpty())
                m_env.append(name + '=' + value);
    }
    std::vector<char*> Argv() const { return Pointers(m_args); }
    std::vector<char*> Envp() const { return Pointers(m_env); }

private:
    static std::vector<char*> Pointers(const QList<QByteArray>& list) {
        std::vector<char*> out;
        for (const QByteArray& a : list)
            out.push_back(const_cast<char*>(a.constData()));
        out.push_back(nullptr);
        return out;
    }
    QList<QByteArray> m_args;
    QList<QByteArray> m_env;
};

// Runs a program of the installation with arguments given as bytes (a name that is not UTF-8
// reaches the program as it is), with the environment changed by `set` (empty value = removed).
// With a deadline (seconds, 0 for none) a program that has not ended by then is killed, and the
// result says that it did not end.
RunResult RunRaw(const char* program, const QList<QByteArray>& args,
                 const QList<QPair<QByteArray, QByteArray>>& set = {}, int deadlineSeconds = 0) {
    const QString folder = testenv::NewFolder(QStringLiteral("run"));
    const QByteArray outPath = QFile::encodeName(folder + QStringLiteral("/out"));
    const QByteArray errPath = QFile::encodeName(folder + QStringLiteral("/err"));
    const QByteArray path = QFile::encodeName(testenv::InstallDir()) + '/' + program;
    const SpawnArguments spawn(path, args, set);
    std::vector<char*> argv = spawn.Argv();
    std::vector<char*> envp = spawn.Envp();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        QElapsedTimer waited;
        waited.start();
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, deadlineSeconds > 0 ? WNOHANG : 0)) == 0) {
            if (waited.elapsed() > deadlineSeconds * 1000LL) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ended = -1;
                break;
            }
            ::usleep(20000);
        }
        if (ended == pid && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = testenv::ReadFileBytes(QFile::decodeName(outPath));
    result.err = testenv::ReadFileBytes(QFile::decodeName(errPath));
    return result;
}

// How a program ended that wrote its standard output and error into one pipe.
struct PipedRun {
    bool pipeClosed = false; // every holder of the pipe closed it before the deadline
    int signal = 0;          // the signal that ended the program; 0 when it exited
    QByteArray output;
    // The program's own lines (the window system may add warnings of its own).
    QStringList Lines() const { return RunResult{-1, {}, output}.ErrLines(); }
};

// Runs a program of the installation with both its streams on one pipe and reads the pipe to its
// end, as a script reading the program's output does: the end comes only when every process
// holding the pipe has closed it. The reading stops at the deadline (seconds); a program still
// running then is killed.
PipedRun RunPiped(const char* program, const QList<QByteArray>& args,
                  const QList<QPair<QByteArray, QByteArray>>& set, int deadlineSeconds) {
    const QByteArray path = QFile::encodeName(testenv::InstallDir()) + '/' + program;
    const SpawnArguments spawn(path, args, set);
    std::vector<char*> argv = spawn.Argv();
    std::vector<char*> envp = spawn.Envp();
    PipedRun result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // No core file from a deliberate crash.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    const rlimit noCore{0, core.rlim_max};
    ::setrlimit(RLIMIT_CORE, &noCore);
    pid_t pid = 0;
    const bool started =
        posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), envp.data()) == 0;
    ::setrlimit(RLIMIT_CORE, &core);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (started) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < deadlineSeconds * 1000LL) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n == 0) {
                result.pipeClosed = true;
                break;
            }
            if (n > 0)
                result.output.append(buffer, n);
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    ::close(fds[0]);
    return result;
}

RunResult Velmora(const QList<QByteArray>& args, const QList<QPair<QByteArray, QByteArray>>& set = {}) {
    return RunRaw("velmora", args, set);
}

QByteArray Enc(const QString& s) {
    return QFile::encodeName(s);
}

QString SmallTiff(const QString& path) {
    EXPECT_TRUE(
        fixtures::WriteTiff(path, {fixtures::MakePage(fixtures::Kind::Bilevel, 1700, 2400, 4, 1, 200.0)}));
    return path;
}

// Every entry below a folder, hidden ones too, relative to it.
QStringList EntriesBelow(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Keeps a machine setting as it was (or missing) over a test that changes it.
class MachineSettingKept {
public:
    explicit MachineSettingKept(const QString& key)
        : m_key(key), m_had(m_machine.Contains(QString(), key)),
          m_value(m_machine.GetString(QString(), key)) {}
    ~MachineSettingKept() {
        if (m_had)
            m_machine.PutString(QString(), m_key, m_value);
        else
            m_machine.Remove(QString(), m_key);
    }

private:
    CSettingsStore m_machine{CSettingsStore::Machine};
    QString m_key;
    bool m_had;
    QString m_value;
};

QString OwnFolderName() {
    return QStringLiteral("velmora-%1").arg(::geteuid());
}

} // namespace

// A work folder name that someone else has taken (another user's folder, a symbolic link, a file)
// is never used: the work goes elsewhere, nothing is written into or through what was planted, and
// one message names the refused folder.
TEST(InputsChecked, WorkFolderTakenBySomeoneElseIsRefusedWithAMessage) {
    enum Planted { OtherUsersFolder, LinkToFolder, PlainFile };
    for (Planted planted : {OtherUsersFolder, LinkToFolder, PlainFile}) {
        SCOPED_TRACE(int(planted));
        const QString tmp = testenv::NewFolder(QStringLiteral("tmp"));
        const QString name = tmp + u'/' + OwnFolderName();
        const QString linkTarget = testenv::NewFolder(QStringLiteral("readable"));
        switch (planted) {
        case OtherUsersFolder:
            if (::geteuid() != 0)
                continue; // handing a folder to another user needs root
            ASSERT_TRUE(QDir().mkdir(name));
            ASSERT_EQ(::chmod(Enc(name).constData(), 0777), 0);
            ASSERT_EQ(::chown(Enc(name).constData(), 54321, 54321), 0);
            break;
        case LinkToFolder:
            ASSERT_EQ(::symlink(Enc(linkTarget).constData(), Enc(name).constData()), 0);
            break;
        case PlainFile:
            ASSERT_TRUE(testenv::WriteFileBytes(name, "x"));
            break;
        }
        qputenv("TMPDIR", Enc(tmp));
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});

        const QString work = FormatsWorkFolder();
        const QString temp = GetUserTempFolder();

        ASSERT_FALSE(work.isEmpty());
        for (const QString& used : {work, temp}) {
            EXPECT_FALSE(used.startsWith(name)) << used.toStdString();
            EXPECT_FALSE(used.startsWith(QFileInfo(linkTarget).canonicalFilePath())) << used.toStdString();
            // Not the folder below the temporary folder that every user shares either.
            EXPECT_FALSE(used.startsWith(tmp + QStringLiteral("/VL3WORK"))) << used.toStdString();
        }
        EXPECT_TRUE(QFileInfo(work).isDir());
        EXPECT_EQ(QFileInfo(work).ownerId(), ::geteuid());
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{6900});
        EXPECT_TRUE(testenv::Boxes().front().request.text.contains(name))
            << testenv::Boxes().front().request.text.toStdString();
        // What was planted is as it was.
        if (planted == OtherUsersFolder) {
            EXPECT_TRUE(EntriesBelow(name).isEmpty());
            EXPECT_EQ(QFileInfo(name).ownerId(), 54321u);
        }
        EXPECT_TRUE(EntriesBelow(linkTarget).isEmpty());
        if (planted == PlainFile) {
            EXPECT_EQ(testenv::ReadFileBytes(name), "x");
        }
        // A second use says nothing more.
        FormatsWorkFolder();
        EXPECT_EQ(testenv::Boxes().size(), 1u);
    }
}

// The work of conversions and PDF pages goes into the user's own folder, mode 0700, below which
// every process has a folder of its own.
TEST(InputsChecked, WorkFolderIsPrivateToTheUser) {
    const QString tmp = testenv::NewFolder(QStringLiteral("tmp"));
    qputenv("TMPDIR", Enc(tmp));
    const QString own = tmp + u'/' + OwnFolderName();
    const QString work = FormatsWorkFolder();
    EXPECT_TRUE(work.startsWith(own + QStringLiteral("/VL3WORK/inst-"))) << work.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(Enc(own).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/VL3WORK")));
}

// What killed runs leave goes with the next run: the work folder of a killed conversion (its PDF
// page folders) and the KVD library's temporary file beside a staged target; a run that ends
// leaves no work folder, a print as little as a conversion. A temporary file still locked by its
// writer stays.
TEST(InputsChecked, StaleWorkFilesOfKilledRunsGoWithTheNextRun) {
    const QString tmp = qEnvironmentVariable("TMPDIR");
    const QString root = tmp + u'/' + OwnFolderName() + QStringLiteral("/VL3WORK");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/inst-77777-Zq3xYw/pdfpage-Ab12Cd")));
    ASSERT_TRUE(testenv::WriteFileBytes(root + QStringLiteral("/inst-77777-Zq3xYw/pdfpage-Ab12Cd/page.tif"),
                                        QByteArray(4096, 'p')));
    // What the work root holds apart from the killed run's folder (this test process's own).
    QStringList others = EntriesBelow(root);
    others.removeIf([](const QString& e) { return e.startsWith(QLatin1String("inst-77777-Zq3xYw")); });

    const QString folder = testenv::NewFolder(QStringLiteral("job"));
    const QString tiff = SmallTiff(folder + QStringLiteral("/in.tif"));
    const QString staleKvd = folder + QStringLiteral("/..vlstg-Ab12Cd.kvd.Xy34Zw");
    const QString liveKvd = folder + QStringLiteral("/..vlstg-Ef56Gh.kvd.Uv78St");
    ASSERT_TRUE(testenv::WriteFileBytes(staleKvd, QByteArray(8192, 'k')));
    ASSERT_TRUE(testenv::WriteFileBytes(liveKvd, QByteArray(8192, 'k')));
    const int held = ::open(Enc(liveKvd).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // A file of the user's that only looks a little like ours stays.
    const QString usersOwn = folder + QStringLiteral("/.notes.kvd.Xy34Zw");
    ASSERT_TRUE(testenv::WriteFileBytes(usersOwn, "mine"));

    const RunResult r = Velmora({"/C2", Enc(tiff), "/D:" + Enc(folder + QStringLiteral("/out.kvd"))});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/inst-77777-Zq3xYw")));
    EXPECT_FALSE(QFileInfo::exists(staleKvd));
    EXPECT_TRUE(QFileInfo::exists(liveKvd));
    EXPECT_TRUE(QFileInfo::exists(usersOwn));
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left,
              (QStringList{QStringLiteral("..vlstg-Ef56Gh.kvd.Uv78St"), QStringLiteral(".notes.kvd.Xy34Zw"),
                           QStringLiteral("in.tif"), QStringLiteral("out.kvd")}));
    ::close(held);
    // The conversion's own work folder went with its end.
    EXPECT_EQ(EntriesBelow(root), others);

    // A PDF conversion (work pages) and a print that fails leave nothing either.
    const RunResult pdf = Velmora({"/C1", Enc(tiff)});
    ASSERT_EQ(pdf.exitCode, 0) << pdf.err.constData();
    const RunResult print = Velmora({"/p0", Enc(folder + QStringLiteral("/none.tif"))});
    EXPECT_EQ(print.exitCode, 11);
    EXPECT_EQ(EntriesBelow(root), others);
}

// A target given as bytes that are not UTF-8 is refused (exit 7) with one line on standard error,
// and no file under another name appears.
TEST(InputsChecked, TargetThatIsNotUtf8IsRefused) {
    const QString folder = testenv::NewFolder(QStringLiteral("conv"));
    const QString tiff = SmallTiff(folder + QStringLiteral("/in.tif"));
    const QByteArray target = Enc(folder) + "/tgt\xFE.pdf";
    for (const QList<QByteArray>& args : {QList<QByteArray>{"/C1", Enc(tiff), "/D:" + target},
                                          QList<QByteArray>{"/C1", Enc(tiff), "/D:", target}}) {
        const RunResult r = Velmora(args);
        EXPECT_EQ(r.exitCode, 7);
        EXPECT_EQ(r.ErrLines().size(), 1) << r.err.constData();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("in.tif")});
    }
    // The same name in UTF-8 is written under exactly that name.
    const RunResult ok = Velmora({"/C1", Enc(tiff), "/D:" + Enc(folder) + "/tgt\xC3\xBE.pdf"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.constData();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/tgt\u00FE.pdf")));
}

// A target that is a symbolic link: the format is the one the given name asks for, written into
// the file behind the link; a link to the source itself is refused as the source is.
TEST(InputsChecked, SymbolicLinkTargetsAreTakenByTheGivenNameAndComparedAsFiles) {
    struct Case {
        const char* link;     // the target given
        const char* linkedTo; // what it leads to, relative to the folder
        int exitCode;
        const char* behindStarts; // what the file behind the link starts with afterwards
    };
    const Case cases[] = {
        {"x.pdf", "other/data.bin", 0, "%PDF-"},
        {"alias.pdf", "a.tif", 6, "II*"}, // the source, untouched
        {"up.pdf", "other/../a.tif", 6, "II*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const QString folder = testenv::NewFolder(QStringLiteral("links"));
        QDir().mkpath(folder + QStringLiteral("/other"));
        const QString source = SmallTiff(folder + QStringLiteral("/a.tif"));
        const QByteArray sourceBytes = testenv::ReadFileBytes(source);
        ASSERT_TRUE(testenv::WriteFileBytes(folder + QStringLiteral("/other/data.bin"), "old data"));
        const QString link = folder + u'/' + QLatin1String(c.link);
        ASSERT_EQ(::symlink(c.linkedTo, Enc(link).constData()), 0);

        const RunResult r = Velmora({"/C1", Enc(source), "/D:" + Enc(link)});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.constData();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(testenv::ReadFileBytes(link).startsWith(c.behindStarts));
        if (c.exitCode != 0) {
            EXPECT_EQ(testenv::ReadFileBytes(source), sourceBytes);
            EXPECT_EQ(r.ErrLines().size(), 1) << r.err.constData();
        }
    }
}

// Every command line that fails says what failed in one line on standard error; the exit codes
// stay those of the modes.
TEST(InputsChecked, FailedCommandLinesSayWhatFailedInOneLine) {
    const QString folder = testenv::NewFolder(QStringLiteral("cl"));
    const QString tiff = SmallTiff(folder + QStringLiteral("/in.tif"));
    const QString notPdf = folder + QStringLiteral("/broken.pdf");
    ASSERT_TRUE(testenv::WriteFileBytes(notPdf, "this is no pdf"));
    const QString missing = folder + QStringLiteral("/missing.tif");
    struct Case {
        QList<QByteArray> args;
        int exitCode;
        QString named; // a text the line must hold
    };
    const Case cases[] = {
        {{"/p0", Enc(missing)}, 11, missing},
        {{"/p0", Enc(tiff), "/s7"}, 10, QStringLiteral("7")},
        {{"/p0", Enc(notPdf)}, 9, notPdf},
        {{"/c1", Enc(missing)}, 1, missing},
        {{"/c1", Enc(tiff), "/d:" + Enc(folder) + "/no/x.pdf"}, 2, folder + QStringLiteral("/no/x.pdf")},
        {{"/c0", Enc(tiff)}, 5, tiff},
        {{"/c1", Enc(tiff), "/d:" + Enc(folder) + "/x.TIF"}, 6, folder + QStringLiteral("/x.TIF")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const RunResult r = Velmora(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const QStringList lines = r.ErrLines();
        ASSERT_EQ(lines.size(), 1) << r.err.constData();
        EXPECT_TRUE(lines.front().contains(c.named)) << lines.front().toStdString();
    }
}

// Without a display the usage text goes to standard output, and a start that needs a window says
// that there is no display and ends with a non-zero code: never an abort.
TEST(InputsChecked, WithoutADisplayUsageIsPrintedAndWindowStartsEndWithAMessage) {
    const QList<QPair<QByteArray, QByteArray>> noDisplay = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    const QString folder = testenv::NewFolder(QStringLiteral("nodisplay"));
    const QString tiff = SmallTiff(folder + QStringLiteral("/in.tif"));
    for (const char* program : {"velmora", "velmora-gui"}) {
        SCOPED_TRACE(program);
        const RunResult usage = RunRaw(program, {"/?"}, noDisplay);
        EXPECT_EQ(usage.exitCode, 0) << usage.err.constData();
        EXPECT_TRUE(QString::fromUtf8(usage.out).startsWith(QStringLiteral("コマンドライン書式の説明\n")))
            << usage.out.constData();
        for (const QList<QByteArray>& args : {QList<QByteArray>{}, QList<QByteArray>{Enc(tiff)}}) {
            const RunResult window = RunRaw(program, args, noDisplay);
            EXPECT_EQ(window.exitCode, 14);
            EXPECT_EQ(window.ErrLines().size(), 1) << window.err.constData();
            EXPECT_TRUE(window.out.isEmpty());
        }
    }
}

// Stored settings a hand edit or a damaged store left: a size table whose entries are all zero is
// replaced by the built-in one (in the store too) with a message; a thumbnail size beyond what the
// thumbnail pane offers is held to it.
TEST(InputsChecked, StoredSizeTableAndThumbnailSizeAreHeldToWhatCanBeUsed) {
    const QString settings = QStringLiteral("Settings");
    QFile::remove(CSettingsStore().FileName());
    QByteArray zeroed(CStdSizeTable::kImageSize, '\0');
    const int32_t tag = CStdSizeTable::kImageTag;
    std::memcpy(zeroed.data(), &tag, 4);
    const int32_t huge[2] = {100000, 100000};
    {
        CSettingsStore store;
        store.PutBinary(settings, QStringLiteral("SheetSizeTable"), zeroed);
        store.PutBinary(settings, QStringLiteral("thumbnailSize"),
                        QByteArray(reinterpret_cast<const char*>(huge), sizeof huge));
    }
    const QByteArray builtIn = CVelmora4App().m_stdSizes.ToImage();
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    {
        CVelmora4App app;
        app.LoadSettings();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{6950});
        EXPECT_EQ(app.m_stdSizes.ToImage(), builtIn);
        EXPECT_EQ(app.m_thumbnailSize[0], 192);
        EXPECT_EQ(app.m_thumbnailSize[1], 192);
    }
    EXPECT_EQ(CSettingsStore().GetBinary(settings, QStringLiteral("SheetSizeTable")), builtIn);

    // The next start finds a good table: no message.
    testenv::ClearBoxes();
    CVelmora4App next;
    next.LoadSettings();
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(next.m_stdSizes.ToImage(), builtIn);
}

// Failed output jobs the user has not dealt with count in the exit question like queued ones:
// leaving drops them (and their kept files), waiting sends them again.
TEST(InputsChecked, FailedOutputJobsCountInTheExitQuestion) {
    const QString folder = testenv::NewFolder(QStringLiteral("out"));
    auto failedJob = [&](const QString& name) {
        OutputFailure failure;
        failure.job.Init();
        failure.job.page = 1;
        failure.job.copies = 1;
        const QString kept = folder + u'/' + name;
        EXPECT_TRUE(testenv::WriteFileBytes(kept, "page"));
        EXPECT_TRUE(failure.job.SetFileToSend(kept));
        failure.job.SetNamePath(QStringLiteral("/scans/") + name);
        failure.jobName = name;
        return failure;
    };
    struct Case {
        int answer;
        bool result;
        int pendingAfter;
        bool keptFilesStay;
    };
    const Case cases[] = {{IDNO, false, 0, false}, {IDYES, false, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        COutputQueue queue;
        queue.AddOutputFailure(failedJob(QStringLiteral("a.tif")));
        queue.AddOutputFailure(failedJob(QStringLiteral("b.tif")));
        testenv::ClearBoxes();
        testenv::ExpectBoxes({c.answer});
        // No worker runs here: a wait is left with the dialog's button once it shows.
        QTimer leave;
        QObject::connect(&leave, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<QProgressDialog*>(w); progress && progress->isVisible())
                    emit progress->canceled(); // as its button does
        });
        leave.start(100);
        EXPECT_EQ(WaitForOutputQueueAtExit(queue, nullptr), c.result);
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        EXPECT_TRUE(testenv::Boxes().front().request.text.contains(QStringLiteral("2 件")))
            << testenv::Boxes().front().request.text.toStdString();
        EXPECT_TRUE(queue.OutputFailures().empty());
        EXPECT_EQ(queue.PendingOutputJobs(), c.pendingAfter);
        EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("/a.tif")), c.keptFilesStay);
    }
}

namespace {

// Makes a folder as another user (uid/gid 54321) inside a folder that user may write to, as a
// second local user would plant it; only root can act as another user here. Returns false when
// the folder could not be made that way.
bool MakeFolderAsSecondUser(const QString& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(54321) != 0 || ::setuid(54321) != 0)
            ::_exit(2);
        ::_exit(::mkdir(Enc(path).constData(), 0755) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The work root planted below the user's own temporary folder while that folder was 0777, the
// folder's mode since repaired: the planted root is never used, the work goes to the user's
// cache, one message names the planted folder, and nothing reaches what was planted.
void ExpectPlantedWorkRootRefused(const QString& tmp, const QString& planted, const QString& othersFolder) {
    qputenv("TMPDIR", Enc(tmp));
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});

    const QString work = GetTempWorkPath();
    ASSERT_FALSE(work.isEmpty());
    EXPECT_FALSE(work.startsWith(planted)) << work.toStdString();
    EXPECT_FALSE(work.startsWith(othersFolder)) << work.toStdString();
    EXPECT_FALSE(work.startsWith(tmp)) << work.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(Enc(work).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Work goes on there: a work file and a thumbnail folder, all inside the private folder.
    ASSERT_TRUE(testenv::WriteFileBytes(work + QStringLiteral("page.tif"), QByteArray(2048, 'p')));
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{6900});
    EXPECT_TRUE(testenv::Boxes().front().request.text.contains(planted))
        << testenv::Boxes().front().request.text.toStdString();
    EXPECT_TRUE(EntriesBelow(othersFolder).isEmpty()) << EntriesBelow(othersFolder).join(u' ').toStdString();
    // The user's folder above it is private again.
    ASSERT_EQ(::lstat(Enc(tmp + u'/' + OwnFolderName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Asked again, the same fallback, and no second message.
    EXPECT_EQ(GetTempWorkPath(), work);
    EXPECT_EQ(testenv::Boxes().size(), 1u);
}

} // namespace

// A link planted as the work root while the user's folder was open to all leads elsewhere: it is
// not followed.
TEST(InputsChecked, WorkRootPlantedAsALinkBelowAOnceOpenFolderIsRefused) {
    const QString tmp = testenv::NewFolder(QStringLiteral("tmp"));
    const QString own = tmp + u'/' + OwnFolderName();
    ASSERT_TRUE(QDir().mkdir(own));
    ASSERT_EQ(::chmod(Enc(own).constData(), 0777), 0);
    const QString others = testenv::NewFolder(QStringLiteral("others"));
    const QString planted = own + QStringLiteral("/VL3WORK");
    ASSERT_EQ(::symlink(Enc(others).constData(), Enc(planted).constData()), 0);
    ExpectPlantedWorkRootRefused(tmp, planted, others);
}

// A folder another user made as the work root (he could watch and copy every page put there).
TEST(InputsChecked, WorkRootPlantedByASecondUserBelowAOnceOpenFolderIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as a second user needs root; the test runs as uid " << ::geteuid();
    // A folder the second user can reach (the test's own folders are closed to others): made
    // with a unique name below /tmp, removed at the end.
    QByteArray reachable = "/tmp/velmora-second-user-XXXXXX";
    ASSERT_TRUE(::mkdtemp(reachable.data()));
    ASSERT_EQ(::chmod(reachable.constData(), 0755), 0);
    const auto removeReachable = qScopeGuard([&] { QDir(QFile::decodeName(reachable)).removeRecursively(); });
    const QString tmp = QFile::decodeName(reachable);
    const QString own = tmp + u'/' + OwnFolderName();
    ASSERT_TRUE(QDir().mkdir(own));
    ASSERT_EQ(::chmod(Enc(own).constData(), 0777), 0);
    const QString planted = own + QStringLiteral("/VL3WORK");
    if (!MakeFolderAsSecondUser(planted))
        GTEST_SKIP() << "the second user (uid 54321) cannot reach " << own.toStdString()
                     << " (a folder above it is closed to other users)";
    ASSERT_EQ(QFileInfo(planted).ownerId(), 54321u);
    ExpectPlantedWorkRootRefused(tmp, planted, planted);
    EXPECT_EQ(QFileInfo(planted).ownerId(), 54321u);
}

// The thumbnail cache below the process's work folder gets the same checks: a link there is
// refused, and no picture of a page is written through it.
TEST(InputsChecked, ThumbnailFolderThatIsALinkIsNotUsed) {
    const QString tmp = testenv::NewFolder(QStringLiteral("tmp"));
    qputenv("TMPDIR", Enc(tmp));
    const QString work = GetTempWorkPath();
    const QString others = testenv::NewFolder(QStringLiteral("others"));
    ASSERT_EQ(::symlink(Enc(others).constData(), Enc(work + QStringLiteral("thumbs")).constData()), 0);
    EXPECT_TRUE(ThumbnailCacheFolder().isEmpty());
    EXPECT_TRUE(EntriesBelow(others).isEmpty());
    ASSERT_EQ(::unlink(Enc(work + QStringLiteral("thumbs")).constData()), 0);
    const QString thumbs = ThumbnailCacheFolder();
    EXPECT_EQ(thumbs, work + QStringLiteral("thumbs/"));
    struct stat st {};
    ASSERT_EQ(::lstat(Enc(thumbs).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

namespace {

// Qt's runtime folder when XDG_RUNTIME_DIR is not set: "<temp>/runtime-<user name>".
QString QtRuntimeFolderIn(const QString& tmp) {
    const passwd* pw = ::getpwuid(::geteuid());
    return tmp + QStringLiteral("/runtime-") + (pw ? QString::fromLocal8Bit(pw->pw_name) : QString());
}

} // namespace

// With XDG_RUNTIME_DIR unset and both runtime folders taken by someone else, the start neither
// loops on a lock it cannot make nor ends silently: the locks and the hand-over socket go into a
// private folder of the user's own cache, and one message says so.
TEST(InputsChecked, RuntimeFoldersTakenWithoutXdgRuntimeDirFallBackWithAMessage) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString tmp = testenv::NewFolder(QStringLiteral("tmp"));
    qputenv("TMPDIR", Enc(tmp));
    qunsetenv("XDG_RUNTIME_DIR");
    const QString qtRuntime = QtRuntimeFolderIn(tmp);
    const QString velmoraTemp = tmp + u'/' + OwnFolderName();
    // Names another user has taken (plain files: Qt and the program refuse them as folders).
    ASSERT_TRUE(testenv::WriteFileBytes(qtRuntime, "taken"));
    ASSERT_TRUE(testenv::WriteFileBytes(velmoraTemp, "taken"));

    const CNamedLock::RuntimeFolderChoice choice = CNamedLock::ChooseRuntimeFolder();
    ASSERT_FALSE(choice.folder.isEmpty());
    EXPECT_FALSE(choice.folder.startsWith(tmp)) << choice.folder.toStdString();
    EXPECT_EQ(choice.refused, (QStringList{qtRuntime, velmoraTemp}));
    struct stat st {};
    ASSERT_EQ(::lstat(Enc(choice.folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    testenv::ClearBoxes();
    testenv::AnswerAllBoxes(IDOK);
    AppStartOptions options;
    options.headless = true;
    // A deadline, not a measure: a start that loops on its lock ends only when this runs out.
    options.startupLockWaitMs = 60000;
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    const std::vector<int> ids = testenv::BoxIds();
    ASSERT_EQ(std::count(ids.begin(), ids.end(), 7600), 1) << testing::PrintToString(ids);
    for (const testenv::RecordedBox& box : testenv::Boxes())
        if (box.request.stringId == 7600) {
            EXPECT_TRUE(box.request.text.contains(qtRuntime)) << box.request.text.toStdString();
            EXPECT_TRUE(box.request.text.contains(velmoraTemp)) << box.request.text.toStdString();
            EXPECT_TRUE(box.request.text.contains(choice.folder)) << box.request.text.toStdString();
        }
    // The running instance holds its lock there, and what was planted is as it was.
    EXPECT_TRUE(QFileInfo::exists(choice.folder + QStringLiteral("/CVelmora3AppDDE.lock")));
    EXPECT_EQ(testenv::ReadFileBytes(qtRuntime), "taken");
    EXPECT_EQ(testenv::ReadFileBytes(velmoraTemp), "taken");
    app.ExitInstance();
}

// When no private folder can be had at all, the start ends at once with a message naming why,
// instead of retrying a lock it can never make.
TEST(InputsChecked, StartupLockThatCannotBeMadeEndsTheStartWithAMessage) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString tmp = testenv::NewFolder(QStringLiteral("tmp"));
    qputenv("TMPDIR", Enc(tmp));
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(testenv::WriteFileBytes(QtRuntimeFolderIn(tmp), "taken"));
    ASSERT_TRUE(testenv::WriteFileBytes(tmp + u'/' + OwnFolderName(), "taken"));
    // The cache is no folder either.
    const QString cache = testenv::NewFolder(QStringLiteral("cache")) + QStringLiteral("/file");
    ASSERT_TRUE(testenv::WriteFileBytes(cache, "x"));
    qputenv("XDG_CACHE_HOME", Enc(cache));

    testenv::ClearBoxes();
    testenv::AnswerAllBoxes(IDOK);
    AppStartOptions options;
    options.headless = true;
    options.startupLockWaitMs = 60000; // a deadline: the old start retried until it ran out
    CVelmora4App app;
    EXPECT_EQ(app.InitInstance(options), AppStartEnd::Failed);
    EXPECT_FALSE(app.m_settingsLoaded);
    const std::vector<int> ids = testenv::BoxIds();
    EXPECT_EQ(ids, std::vector<int>{7601});
}

// A 142-byte Group 4 file claiming a page of 100000 x 100000 pixels, and an LZW one whose data
// cannot hold its rows: "/C1" used to copy the Group 4 strip into a PDF with rc 0. Each
// conversion that reads the page refuses it with the reason, and writes no target.
TEST(InputsCheckedCommandLine, PageWhoseDataCannotDescribeItsRowsIsRefusedWithTheReason) {
    const QString folder = testenv::NewFolder(QStringLiteral("claim"));
    struct Source {
        const char* name;
        fixtures::Claim claim;
        const char* coding;
    };
    const Source sources[] = {
        {"g4.tif", {100000, 100000, 4, 1, 1, 0, QByteArray(142, '\0')}, "CCITT G4"},
        {"lzw.tif", {20000, 20000, 5, 8, 1, 1, QByteArray(142, '\0')}, "LZW"},
    };
    for (const Source& s : sources) {
        const QString source = folder + QLatin1Char('/') + QLatin1String(s.name);
        ASSERT_TRUE(fixtures::WriteClaimTiff(source, s.claim));
        for (const char* mode : {"/C1", "/C2"}) {
            SCOPED_TRACE(std::string(s.name) + " " + mode);
            const QString target = folder + QStringLiteral("/out") + QLatin1String(mode + 1) +
                                   (mode[2] == '1' ? QStringLiteral(".pdf") : QStringLiteral(".kvd"));
            const RunResult r = RunRaw("velmora", {mode, Enc(source), "/D:" + Enc(target)}, {}, 120);
            // A source whose data cannot be read, said in one line with the source, the page and
            // the reason; -1 would be a run killed at the deadline, still at work on the claim.
            EXPECT_EQ(r.exitCode, 4);
            const QStringList lines = QString::fromUtf8(r.err).split(u'\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 1) << r.err.constData();
            EXPECT_EQ(r.ErrLines(), lines);
            const QString err = lines.front();
            EXPECT_TRUE(err.contains(source)) << r.err.constData();
            EXPECT_TRUE(err.contains(QLatin1String(s.coding))) << r.err.constData();
            EXPECT_TRUE(err.contains(QString::number(s.claim.width) + u'×' + QString::number(s.claim.height)))
                << r.err.constData();
            EXPECT_FALSE(QFileInfo::exists(target));
        }
    }
}

// PDFs of a few kilobytes whose image claims a huge page: 60000 x 60000 RGB over 29 KB of Flate
// data (the conversions used to run for minutes at 10 GB before refusing it), and 100000 x 100000
// 1-bit over 142 bytes of Group 4 data. "/C0" and "/C2" refuse them at once, as data that cannot
// be read, in one line with the page, the claim and the reason, and write no target.
TEST(InputsCheckedCommandLine, PdfImageClaimingAHugePageIsRefusedAtOnceWithTheReason) {
    const QString folder = testenv::NewFolder(QStringLiteral("pdfclaim"));
    struct Source {
        const char* name;
        fixtures::PdfClaim claim;
    };
    const Source sources[] = {
        {"rgb.pdf",
         {60000, 60000, 8, "/DeviceRGB", "/FlateDecode", "",
          qCompress(QByteArray(30 << 20, '\0'), 9).mid(4)}},
        {"g4.pdf",
         {100000, 100000, 1, "/DeviceGray", "/CCITTFaxDecode", "<< /K -1 /Columns 100000 >>",
          QByteArray(142, '\0')}},
    };
    for (const Source& s : sources) {
        const QString source = folder + QLatin1Char('/') + QLatin1String(s.name);
        ASSERT_TRUE(fixtures::WriteClaimPdf(source, s.claim));
        for (const char* mode : {"/C0", "/C2"}) {
            SCOPED_TRACE(std::string(s.name) + " " + mode);
            const QString target = folder + QStringLiteral("/out") + QLatin1String(mode + 1) +
                                   (mode[2] == '0' ? QStringLiteral(".tif") : QStringLiteral(".kvd"));
            const RunResult r = RunRaw("velmora", {mode, Enc(source), "/D:" + Enc(target)}, {}, 120);
            EXPECT_EQ(r.exitCode, 4); // -1: killed at the deadline, still at work on the claim
            const QStringList lines = QString::fromUtf8(r.err).split(u'\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 1) << r.err.constData();
            EXPECT_EQ(r.ErrLines(), lines);
            EXPECT_TRUE(lines.front().contains(QStringLiteral("1ページ目"))) << r.err.constData();
            EXPECT_TRUE(lines.front().contains(QString::number(s.claim.width) + u'×' +
                                               QString::number(s.claim.height)))
                << r.err.constData();
            EXPECT_FALSE(QFileInfo::exists(target));
        }
    }
}

// A conversion that crashes (here inside the test build's KVD library, which faults on demand)
// writes its dump, names it in one line on standard error and ends with its signal. No crash box
// waits for an answer nobody can give on the offscreen platform, so a script reading the
// conversion's output sees its end at once.
TEST(InputsCheckedCommandLine, ConversionThatCrashesWritesItsDumpAndEndsWithoutABox) {
    const QString folder = testenv::NewFolder(QStringLiteral("crash"));
    CSettingsStore machine(CSettingsStore::Machine);
    const QString key = QStringLiteral("installpath");
    const MachineSettingKept restore(key);
    machine.PutString(QString(), key, testenv::BuildDir() + QStringLiteral("/kvdapi-test"));

    const QString tiff = SmallTiff(folder + QStringLiteral("/in.tif"));
    const QString kvd = folder + QStringLiteral("/in.kvd");
    ASSERT_EQ(Velmora({"/C2", Enc(tiff), "/D:" + Enc(kvd)}, {{"KVDAPI_FAIL", ""}}).exitCode, 0);

    struct Case {
        QList<QByteArray> args;
        QByteArray faultingEntry;
        QString target;
    };
    const Case cases[] = {
        {{"/C2", Enc(tiff), "/D:" + Enc(folder + QStringLiteral("/out.kvd"))},
         "KVD_CreateKvdFromImageFile",
         folder + QStringLiteral("/out.kvd")},
        {{"/C0", Enc(kvd), "/D:" + Enc(folder + QStringLiteral("/out.tif"))},
         "KVD_OpenDocumentHandle",
         folder + QStringLiteral("/out.tif")},
        {{"/C1", Enc(kvd), "/D:" + Enc(folder + QStringLiteral("/out.pdf"))},
         "KVD_OpenDocumentHandle",
         folder + QStringLiteral("/out.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString data = testenv::NewFolder(QStringLiteral("crashdata"));
        const PipedRun r = RunPiped("velmora", c.args,
                                    {{"QT_QPA_PLATFORM", "offscreen"},
                                     {"KVDAPI_FAIL", c.faultingEntry + "=crash"},
                                     {"XDG_DATA_HOME", Enc(data)}},
                                    120);
        EXPECT_TRUE(r.pipeClosed) << r.output.constData();
        EXPECT_EQ(r.signal, SIGSEGV) << r.output.constData();
        const QDir dumps(data + QStringLiteral("/Quillmere/Velmora2.0"));
        const QStringList names = dumps.entryList({QStringLiteral("*-CRASH.DMP")}, QDir::Files);
        ASSERT_EQ(names.size(), 1) << r.output.constData();
        const QString dump = dumps.filePath(names.front());
        EXPECT_TRUE(testenv::ReadFileBytes(dump).contains("signal: 11 (SIGSEGV)"));
        const QStringList lines = r.Lines();
        ASSERT_EQ(lines.size(), 1) << r.output.constData();
        EXPECT_TRUE(lines.front().endsWith(dump)) << lines.front().toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.target));
    }
}

// The machine setting "lprport" is a port the LPR client can use (1 to 32767) or nothing (515);
// anything else is refused with the value as stored, never replaced by the default port: the
// print then says why on standard error and sends nothing.
TEST(InputsCheckedCommandLine, StoredLprPortThatIsNoUsablePortIsRefusedByName) {
    CSettingsStore machine(CSettingsStore::Machine);
    const QString key = QStringLiteral("lprport");
    const MachineSettingKept restore(key);
    struct Case {
        QString stored;
        int port; // 0: refused
    };
    const Case cases[] = {
        {QStringLiteral("631"), 631},     {QStringLiteral(" 9100 "), 9100}, {QString(), 515},
        {QStringLiteral("32767"), 32767}, {QStringLiteral("abc"), 0},       {QStringLiteral("0"), 0},
        {QStringLiteral("-5"), 0},        {QStringLiteral("70000"), 0},     {QStringLiteral("40000"), 0},
        {QStringLiteral("515abc"), 0},    {QStringLiteral("5 15"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        ASSERT_TRUE(machine.PutString(QString(), key, c.stored));
        QString refusal;
        EXPECT_EQ(GetLprPort(&refusal), c.port);
        if (c.port == 0) {
            EXPECT_TRUE(refusal.contains(c.stored.trimmed())) << refusal.toStdString();
            EXPECT_TRUE(refusal.contains(QStringLiteral("32767"))) << refusal.toStdString();
        } else {
            EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        }
    }
    // A long stored value is named cut short, not whole.
    ASSERT_TRUE(machine.PutString(QString(), key, QString(5000, u'9')));
    QString refusal;
    EXPECT_EQ(GetLprPort(&refusal), 0);
    EXPECT_LT(refusal.toUtf8().size(), 300) << refusal.toStdString();

    // The print of the command line says it in its one line and ends as a failed print.
    if (QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    CSettingsStore user(CSettingsStore::User);
    user.PutString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_SERVER#0"),
                   QStringLiteral("127.0.0.1"));
    user.PutString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_QUENAME#0"), QStringLiteral("rawq"));
    const QString file =
        SmallTiff(testenv::NewFolder(QStringLiteral("lprport")) + QStringLiteral("/page.tif"));
    for (const char* stored : {"abc", "-5", "70000"}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(machine.PutString(QString(), key, QLatin1String(stored)));
        const RunResult r = Velmora({"/p0", Enc(file)});
        EXPECT_EQ(r.exitCode, 11);
        const QStringList lines = QString::fromUtf8(r.err).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << r.err.constData();
        EXPECT_TRUE(lines.front().contains(QStringLiteral("LPRポート番号 %1 ").arg(QLatin1String(stored))))
            << lines.front().toStdString();
        // The server part of the line names the port as stored too, not the default one.
        EXPECT_TRUE(lines.front().contains(QStringLiteral("ポート %1、").arg(QLatin1String(stored))))
            << lines.front().toStdString();
        EXPECT_FALSE(lines.front().contains(QStringLiteral("515"))) << lines.front().toStdString();
    }
}

// A toolbar name stands in the View menu and on the toolbar: one that is too long (counted in
// UTF-8 bytes) or holds a line break or another control character is refused with its message.
TEST(InputsChecked, ToolbarNamesAreHeldToOneShortLine) {
    using R = CToolbarCustomiseRules;
    struct Case {
        QString name;
        int problem;
    };
    const QString kanji21 = QString(21, QChar(0x6F22)); // 63 bytes
    const Case cases[] = {
        {QString(R::kMaxNameBytes, u'a'), 0},
        {QString(R::kMaxNameBytes + 1, u'a'), 7641},
        {kanji21, 0},
        {kanji21 + QChar(0x6F22), 7641}, // 66 bytes in 22 characters
        {QString(10 * 1024, u'x'), 7641},
        {QStringLiteral("上\n下"), 7642},
        {QStringLiteral("a\tb"), 7642},
        {QStringLiteral("a") + QChar(0x1B) + QStringLiteral("[31m"), 7642},
        {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"), 7642},
        {QStringLiteral("  前後の空白は除く\n"), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(R::NameProblem(c.name, {}), c.problem) << c.name.left(40).toStdString();
}

// "/pt" with a printer that is not fully named: the file is there, so the line names the
// printer, not the file.
TEST(InputsCheckedCommandLine, PrintToAMissingPrinterNamesThePrinter) {
    const QString folder = testenv::NewFolder(QStringLiteral("pt"));
    const QString tiff = SmallTiff(folder + QStringLiteral("/a.tif"));
    const QString missing = folder + QStringLiteral("/none.tif");
    struct Case {
        QList<QByteArray> args;
        int exitCode; // a print that printed nothing ends with 1
        QString named;
        QString notNamed;
    };
    const Case cases[] = {
        {{"/pt", Enc(tiff), "prn"}, 1, QStringLiteral("prn"), tiff},
        {{"/pt", Enc(tiff), "no-such-printer", "drv", "port"}, 1, QStringLiteral("no-such-printer"), tiff},
        {{"/pt", Enc(missing), "prn"}, 1, missing, QString()},
    };
    const QList<QPair<QByteArray, QByteArray>> offscreen = {{"QT_QPA_PLATFORM", "offscreen"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const RunResult r = RunRaw("velmora-gui", c.args, offscreen, 120);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const QStringList lines = r.ErrLines();
        ASSERT_EQ(lines.size(), 1) << r.err.constData();
        EXPECT_TRUE(lines.front().contains(c.named)) << lines.front().toStdString();
        if (!c.notNamed.isEmpty()) {
            EXPECT_FALSE(lines.front().contains(c.notNamed)) << lines.front().toStdString();
        }
    }
}

// The usage text on a window platform that shows nothing goes to standard output, and the run
// returns, where a box nobody can see would wait for ever.
TEST(InputsCheckedCommandLine, UsageOnTheOffscreenPlatformIsPrintedAndReturns) {
    for (const char* program : {"velmora", "velmora-gui"}) {
        SCOPED_TRACE(program);
        // A deadline for a run that would otherwise wait for ever on a box nobody can close.
        const RunResult usage = RunRaw(program, {"/?"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 60);
        EXPECT_EQ(usage.exitCode, 0);
        EXPECT_TRUE(QString::fromUtf8(usage.out).startsWith(QStringLiteral("コマンドライン書式の説明\n")))
            << usage.out.constData();
    }
}

namespace {

// A display number no X server answers on this machine (no socket of that number, in the file
// system or the abstract name space).
QByteArray DisplayWithoutServer() {
    for (int n = 917; n < 1017; ++n) {
        const QByteArray socketPath = "/tmp/.X11-unix/X" + QByteArray::number(n);
        if (QFileInfo::exists(QString::fromLatin1(socketPath)))
            continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Abstract name: a leading zero byte, then the path.
        std::memcpy(addr.sun_path + 1, socketPath.constData(), size_t(socketPath.size()));
        const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(socketPath.size()));
        const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
        ::close(fd);
        if (!answered)
            return ":" + QByteArray::number(n);
    }
    return QByteArray();
}

} // namespace

// A display that is named but cannot be opened (no server runs there) is said in one line and
// ends the start with the no-display code: never an abort.
TEST(InputsCheckedCommandLine, DisplayThatCannotBeOpenedIsSaid) {
    const QByteArray display = DisplayWithoutServer();
    ASSERT_FALSE(display.isEmpty());
    const QList<QPair<QByteArray, QByteArray>> env = {
        {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    for (const char* program : {"velmora", "velmora-gui"}) {
        SCOPED_TRACE(program);
        const RunResult said = RunRaw(program, {}, env, 60);
        EXPECT_EQ(said.exitCode, 14);
        const QStringList lines = said.ErrLines();
        ASSERT_EQ(lines.size(), 1) << said.err.constData();
        EXPECT_TRUE(lines.front().contains(QString::fromLatin1(display))) << lines.front().toStdString();
    }
}
