/*
 * Builds the surroundings the app tests need: a fake installation folder, real image files, a
 * scanned CSV job and child runs of the test program itself. The fake installation is a folder
 * with a small shell script and empty library files, and it takes effect once its path is stored
 * under installpath in the machine settings. Code that needs the real KVD library has to point
 * that path at the real installation or copy the library over. Child runs carry a marker variable,
 * so that tests meant only for a child can tell where they are.
 */
#include "AppCoreTestSupport.h"

#include "app/Velmora4App.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CScanjobHolder.h"
#include "csvcore/CcsvtempleteRec.h"
#include "csvcore/CsvJobText.h"

#include "formats/CKVDDecoder.h"
#include "formats/TiffToPdf.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <memory>

namespace appcoretest {

// Names in leaveOut must equal the relative paths used below, such as tvx/libtolvexbasic.so, or
// the file is created anyway.
QString MakeFakeInstall(int tolvexExitCode, const QStringList& leaveOut) {
    const QString dir = testenv::NewFolder(QStringLiteral("install"));
    QDir().mkpath(dir + QStringLiteral("/tvx"));
    auto touch = [&](const QString& rel, const QByteArray& content) {
        if (leaveOut.contains(rel))
            return;
        QFile f(dir + u'/' + rel);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        f.close();
        // The start runs tolvex as a program, so the script needs the execute permission.
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    };
    // The script records its arguments, keeps a copy of the first one as seen.tif beside itself
    // and ends with the requested code. A failed copy does not change that code, because exit is a
    // separate last command.
    const QByteArray script = "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                              "cp \"$1\" \"$(dirname \"$0\")/seen.tif\" 2>/dev/null\n"
                              "exit " +
                              QByteArray::number(tolvexExitCode) + "\n";
    touch(QStringLiteral("tolvex"), script);
    // Empty files are enough where only their presence is checked, but they cannot be loaded as
    // libraries.
    touch(QStringLiteral("tvx/libtolvexbasic.so"), QByteArray());
    touch(QStringLiteral("libkvdapi.so"), QByteArray());
    return dir;
}

// The ASSERT macros return from this function only, which is why it is void. The caller carries
// on, with the failure recorded in the test.
void WriteImageFile(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    const auto page = fixtures::MakePage(fixtures::Kind::Grey, 640, 480, 1, 0, 200.0);
    if (ext == QLatin1String("jpg")) {
        ASSERT_TRUE(fixtures::WriteJpeg(path, page));
        return;
    }
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) {
        ASSERT_TRUE(fixtures::WriteTiff(path, {page}));
        return;
    }
    // PDF and KVD files are converted from a TIFF page, which is written to a folder of its own.
    const QString tiff = testenv::NewFolder(QStringLiteral("image")) + QStringLiteral("/page.tif");
    ASSERT_TRUE(fixtures::WriteTiff(tiff, {page}));
    if (ext == QLatin1String("pdf")) {
        QString error;
        ASSERT_EQ(convertTiffToPdf(path, nullptr, &error, tiff, true), 1) << error.toStdString();
    } else {
        // Made by the program's own KVD library, whatever the installation folder holds now.
        const QString install =
            CSettingsStore(CSettingsStore::Machine).GetString(QString(), QStringLiteral("installpath"));
        SetInstallPath(testenv::InstallDir());
        {
            KVDCONVERTER::CKVDDecoder decoder;
            QString source = tiff;
            // EXPECT and not ASSERT, since an early return here would leave the real installation
            // path in the settings.
            EXPECT_EQ(decoder.CreateFromImage(source, path), 0);
        }
        // Restored after the decoder is destroyed, so its whole life falls under the real
        // installation.
        SetInstallPath(install);
    }
}

// False means that nothing was written and the caller has to create the file. A suffix added to
// this list also needs a branch in WriteImageFile, where every unknown suffix ends up as KVD.
bool WriteImageFileIfImage(const QString& path) {
    static const QStringList kinds = {QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("pdf"),
                                      QStringLiteral("jpg"), QStringLiteral("kvd")};
    if (!kinds.contains(QFileInfo(path).suffix().toLower()))
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    WriteImageFile(path);
    return true;
}

void InstallKvdLibrary(const QString& installFolder) {
    // Without this return the remove below would delete the very file that is to be copied.
    if (QDir(installFolder).absolutePath() == QDir(testenv::InstallDir()).absolutePath())
        return; // the program's own installation has it
    const QString library = installFolder + QStringLiteral("/libkvdapi.so");
    // QFile::copy does not overwrite, so the empty placeholder has to go first.
    QFile::remove(library);
    ASSERT_TRUE(QFile::copy(testenv::InstallDir() + QStringLiteral("/libkvdapi.so"), library));
}

void SetInstallPath(const QString& folder) {
    CSettingsStore(CSettingsStore::Machine).PutString(QString(), QStringLiteral("installpath"), folder);
}

int RunSelf(const QString& testFilter, const QProcessEnvironment& extra, QString* output) {
    return RunSelfIn(QString(), testFilter, extra, output);
}

// When this returns true the app is running, and the caller still has to end it with ExitInstance.
bool StartHeadless(CVelmora4App& app) {
    SetInstallPath(MakeFakeInstall(0));
    AppStartOptions options;
    options.headless = true;
    options.startupLockWaitMs = 5000;
    return app.InitInstance(options) == AppStartEnd::Running;
}

// The job files are written before the CScanjob is built from their path. On a false return
// m_csvJobMode is untouched, though the document may already hold the job and some entries.
bool GiveScannedCsvJob(CScanPrefDoc& doc, int sheets) {
    const QString pages = testenv::NewFolder(QStringLiteral("csvjobpages"));
    CcsvtempleteRec rec;
    CopyToFixed(rec.m_separator, QStringLiteral(","));
    QList<QStringList> rows;
    for (int i = 0; i < sheets; ++i)
        rows << QStringList{QStringLiteral("s%1").arg(i), kCsvStatusNotDone};
    // Both files share this stem, job.prm and job.csv, and only the prm path is handed to
    // CScanjob.
    const QString stem = pages + QStringLiteral("/job.");
    if (!testenv::WriteFileBytes(
            stem + QStringLiteral("prm"),
            CScanjob::BuildJobFile(rec, QString(), {kCsvHeaderMarker, QStringLiteral("x")})) ||
        !testenv::WriteFileBytes(stem + QStringLiteral("csv"),
                                 CScanjob::BuildRowsFile(rows, QStringLiteral(","))))
        return false;
    SetDocScanjob(doc, std::make_unique<CScanjob>(stem + QStringLiteral("prm")));
    for (int i = 0; i < sheets; ++i) {
        const QString page = pages + QStringLiteral("/p%1.tif").arg(i);
        if (!fixtures::WriteTiff(page, {fixtures::MakePage(fixtures::Kind::Rgb, 400, 300)}))
            return false;
        auto* entry = new tagCheckin;
        entry->m_pages << page;
        entry->m_state = CCheckinjob::Scanned;
        // Ties the scanned page to its CSV row: p0.tif belongs to the row s0, p1.tif to s1.
        entry->m_row = i;
        DocCheckinJobs(doc).Add(entry);
    }
    doc.m_csvJobMode = 1;
    return true;
}

int RunSelfIn(const QString& workingDirectory, const QString& testFilter, const QProcessEnvironment& extra,
              QString* output) {
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVar), QStringLiteral("1"));
    // Inserted last, so a value from the caller replaces an inherited one of the same name.
    for (const QString& k : extra.keys())
        env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    // Standard error is merged in, so a failing child's messages appear in the output the parent
    // prints.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testFilter});
    if (!p.waitForStarted(testenv::kWaitDeadlineMs) || !testenv::FinishProcess(p))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    // A crash gives -1, because the exit code means nothing after an abnormal end.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace appcoretest
