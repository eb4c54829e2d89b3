#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class CScanPrefDoc;
class CVelmora4App;

// Helpers shared by the application-core tests.
namespace appcoretest {

// A fake installation folder: "tolvex" (a shell script that copies its first argument to
// <folder>/seen.tif, records its arguments in <folder>/args.txt and exits with the code given),
// "tvx/libtolvexbasic.so" and "libkvdapi.so" (empty files). Missing names are left out.
QString MakeFakeInstall(int tolvexExitCode, const QStringList& leaveOut = {});
// Points the machine setting "installpath" at a folder.
void SetInstallPath(const QString& folder);
// Starts the application headless on a fresh fake installation (waiting up to 5 s for the
// start-up lock); true when it runs.
bool StartHeadless(CVelmora4App& app);

// Writes a small one-page image file of the kind its extension names (".tif", ".tiff", ".pdf",
// ".jpg"; ".kvd" through the KVD library of the current installation folder), so that an image
// document opens it.
void WriteImageFile(const QString& path);
// Writes such a file when the name has one of those extensions; false (nothing written) otherwise.
bool WriteImageFileIfImage(const QString& path);
// Puts the program's own KVD library into a fake installation folder.
void InstallKvdLibrary(const QString& installFolder);

// Puts a settings document into CSV job mode with a job of `sheets` rows ("s0", "s1", ...) not
// yet checked in, each with its sheet scanned into a one-page TIFF, as the check-in and check-out
// views show them; true when done.
bool GiveScannedCsvJob(CScanPrefDoc& doc, int sheets);

// Runs one test of this test binary in a fresh process with extra environment; returns its exit
// code (-1 when it crashed, or hung and was killed at the tests' deadline). Its output goes to
// *output when given.
int RunSelf(const QString& testFilter, const QProcessEnvironment& extra, QString* output = nullptr);
// The same, started in another working directory.
int RunSelfIn(const QString& workingDirectory, const QString& testFilter, const QProcessEnvironment& extra,
              QString* output);
// The environment variable that turns on the helper tests run by RunSelf.
inline constexpr const char* kChildVar = "VELMORA_APPCORE_CHILD";

} // namespace appcoretest
