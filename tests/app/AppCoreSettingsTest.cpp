// Per-user settings: first start, clamps, restart round trip, stored binary blocks, KVD probe.
#include "AppCoreTestSupport.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "base/SettingsRules.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanParam.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <gtest/gtest.h>

namespace {
// Checks how CVelmora4App turns stored per-user values into members, what it writes back, and how
// a KVD version string sets two flags. Most tests take one path: put values into the store, call
// LoadSettings on a newly built app, then compare its members or read the store again. The tests
// never hand their store object to the app, so the two meet in the stored data, and a value has to
// be stored before LoadSettings runs. The version table skips the store and passes its strings
// straight to ApplyKvdVersion.
const QString kS = QStringLiteral("Settings");

// The test framework builds a new fixture for each test, so no test depends on what an earlier one
// stored. The store member is constructed before SetUp deletes the settings file, so the deletion
// happens underneath an existing store object.
class AppCoreSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from an empty per-user store and no additional.ini.
        QFile::remove(CSettingsStore().FileName());
        // LoadSettings creates this file when it is missing and leaves an existing one alone, so a
        // leftover from another test would hide the first-start behaviour.
        QFile::remove(QDir(GetUserDataFolder()).filePath(QStringLiteral("additional.ini")));
    }
    CSettingsStore store;
};

TEST_F(AppCoreSettings, FirstStartWritesPresenceValuesAndAdditionalIni) {
    CVelmora4App app;
    app.LoadSettings();
    // The fallback -7 is neither a default nor an expected value. If LoadSettings had not written
    // the key, the read would give -7 and fail, which separates a stored 0 from a missing entry.
    EXPECT_EQ(store.GetInt(kS, QStringLiteral("openPrefWithCSVoption"), -7), 0);
    EXPECT_EQ(store.GetInt(kS, QStringLiteral("CreateTIFFMultipageOnScanEnd"), -7), 0);
    EXPECT_EQ(store.GetInt(kS, QStringLiteral("EnableShrinkPrint"), -7), 1);

    QFile ini(QDir(GetUserDataFolder()).filePath(QStringLiteral("additional.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The whole content is compared byte for byte, so key order, the CRLF line ends and the final
    // line break all count.
    EXPECT_EQ(ini.readAll(), QByteArray("[XML]\r\nrotation=Auto\r\nignorepapermargins=On\r\n"
                                        "justification=Center\r\nifoffline=Wait\r\nifmismatch=Block\r\n"));

    // Defaults of a first start.
    EXPECT_EQ(app.m_thumbnailSize[0], 128);
    EXPECT_EQ(app.m_TIFF_COMPRESSIONTYPE, 5);
    EXPECT_EQ(app.m_PDF_COMPRESSIONTYPE, 0);
    EXPECT_EQ(app.m_JPEG_COMPRESS_JPEGQ, 60);
    EXPECT_EQ(app.m_CSV_CAT_STRING, QStringLiteral("-"));
    EXPECT_EQ(app.m_CSV_RESULT_EXTSTR, QStringLiteral(".att"));
    EXPECT_EQ(app.m_baseResolution, 400);
    // The three lists have 100 slots even though nothing is stored yet.
    EXPECT_EQ(app.m_lprServers.size(), 100u);
    EXPECT_EQ(app.m_hotFolderServers.size(), 100u);
    EXPECT_EQ(app.m_pjSheetFolders.size(), 100u);
    // These two are assertions because the following lines dereference the pointers; a null stops
    // the test here instead of crashing the run.
    ASSERT_NE(app.m_pDefaultPrefSets, nullptr);
    ASSERT_NE(app.m_pDefaultPrefSetsCMS, nullptr);
    EXPECT_EQ(app.m_pDefaultPrefSets->m_colorMode, 0);    // factory defaults
    EXPECT_EQ(app.m_pDefaultPrefSetsCMS->m_colorMode, 3); // simple-colour-copy defaults
    EXPECT_EQ(app.m_creatingCMS, 0);
}

// The prepared text differs from the first-start text in both its rotation value and its number of
// lines, so a rewrite or an added default would show up.
TEST_F(AppCoreSettings, ExistingAdditionalIniIsNotTouched) {
    const QString path = QDir(GetUserDataFolder()).filePath(QStringLiteral("additional.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[XML]\r\nrotation=0\r\n");
    // Closing flushes the text to disk before LoadSettings looks for the file, and lets the same
    // QFile object be opened again for reading.
    f.close();
    CVelmora4App app;
    app.LoadSettings();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[XML]\r\nrotation=0\r\n"));
}

// An out-of-range value does not always go to the nearest limit. TIFF_COMPRESSIONTYPE stored as -1
// or as 9 gives 5 in both cases, while JPEG quality 50 or -10 gives 60, and 80 and 100 pass
// unchanged.
TEST_F(AppCoreSettings, StoredValuesAreClampedOnLoad) {
    struct Case {
        const char* key;
        int stored;
        // A pointer to member lets one loop check different fields. Null marks the row whose
        // result is read from m_nCompressionLeve by name.
        int CVelmora4App::*member;
        int expected;
    };
    const Case cases[] = {
        {"TIFF_COMPRESSIONTYPE", -1, &CVelmora4App::m_TIFF_COMPRESSIONTYPE, 5},
        {"TIFF_COMPRESSIONTYPE", 9, &CVelmora4App::m_TIFF_COMPRESSIONTYPE, 5},
        {"TIFF_COMPRESSIONTYPE", 2, &CVelmora4App::m_TIFF_COMPRESSIONTYPE, 2},
        {"TIFF_COMPRESSIONTYPE_GRAY", 4, &CVelmora4App::m_TIFF_COMPRESSIONTYPE_GRAY, 3},
        {"TIFF_COMPRESSIONTYPE_INDEX", -3, &CVelmora4App::m_TIFF_COMPRESSIONTYPE_INDEX, 1},
        {"PDF_COMPRESSIONTYPE", 5, &CVelmora4App::m_PDF_COMPRESSIONTYPE, 0},
        {"PDF_COMPRESSIONTYPE_GRAY", 0, &CVelmora4App::m_PDF_COMPRESSIONTYPE_GRAY, 0},
        {"PDF_COMPRESSIONTYPE_GRAY", 7, &CVelmora4App::m_PDF_COMPRESSIONTYPE_GRAY, 1},
        {"KVD_COMPRESSIONTYPE_GRAY", 1, &CVelmora4App::m_KVD_COMPRESSIONTYPE_GRAY, 0},
        {"JPEG_COMPRESS_JPEGQ", 50, &CVelmora4App::m_JPEG_COMPRESS_JPEGQ, 60},
        {"JPEG_COMPRESS_JPEGQ", 80, &CVelmora4App::m_JPEG_COMPRESS_JPEGQ, 80},
        {"JPEG_COMPRESS_JPEGQ", 100, &CVelmora4App::m_JPEG_COMPRESS_JPEGQ, 100},
        {"JPEG_COMPRESS_JPEGQ", -10, &CVelmora4App::m_JPEG_COMPRESS_JPEGQ, 60},
        {"nCompressionLeve", 0x1FF, nullptr, 0xFF},
    };
    // SetUp runs once per test, not per row, so the store is not emptied between rows; a later row
    // with the same key overwrites the earlier value. The app is built anew in each pass, so a
    // member cannot keep the previous row's result.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.stored));
        store.PutInt(kS, QString::fromLatin1(c.key), c.stored);
        CVelmora4App app;
        app.LoadSettings();
        // The branches need no braces: the framework's check macros are written so that a
        // following else still binds to this if.
        if (c.member)
            EXPECT_EQ(app.*(c.member), c.expected);
        else
            EXPECT_EQ(app.m_nCompressionLeve, c.expected);
    }
}

// LoadSettings repairs the stored value itself, not just the member, so the store is read again
// afterwards. EnableShrinkPrint is stored as 0 because a first start writes 1: an overwritten
// entry would be noticed.
TEST_F(AppCoreSettings, PresenceValueStoredAsMinusOneBecomesZeroAndOthersStay) {
    store.PutInt(kS, QStringLiteral("openPrefWithCSVoption"), -1);
    store.PutInt(kS, QStringLiteral("CreateTIFFMultipageOnScanEnd"), 1);
    store.PutInt(kS, QStringLiteral("EnableShrinkPrint"), 0);
    CVelmora4App app;
    app.LoadSettings();
    EXPECT_EQ(store.GetInt(kS, QStringLiteral("openPrefWithCSVoption"), -7), 0);
    EXPECT_EQ(store.GetInt(kS, QStringLiteral("CreateTIFFMultipageOnScanEnd"), -7), 1);
    EXPECT_EQ(store.GetInt(kS, QStringLiteral("EnableShrinkPrint"), -7), 0);
    EXPECT_EQ(app.m_EnableShrinkPrint, 0);
}

// What a full run writes back at exit, the next start reads back unchanged.
TEST_F(AppCoreSettings, RestartReadsBackWhatExitWrote) {
    {
        // The inner block destroys this app before the next one is built, as a restart would, so
        // values can reach the second object only through what was stored.
        CVelmora4App first;
        first.LoadSettings();
        first.m_TRIM_IMAGE_FRAME_WIDTH = 31;
        first.m_ENABLE_THUMBVIEW = 0;
        first.m_ENABLE_THUMBVIEW_FILENAMEDLG = 1;
        // The Japanese folder names show that text outside ASCII survives storing and loading.
        first.m_FILERENAME_FOLDERPATH = QStringLiteral("/data/スキャン/名前");
        first.m_CONVERT_FOLDERPATH = QStringLiteral("/data/conv");
        first.m_DISPLAY_PREVIEW_TABVIEW = 0;
        first.m_DISPLAY_CHECKIN_TABVIEW = 1;
        first.m_EnableShrinkPrint = 0;
        first.m_FillpatPreview = 2;
        first.m_StrpatPreview = 3;
        first.m_StrpatOnScan = 1;
        first.m_ActionModeSpeed = 0;
        // The slots get 1 to 8, all different, so two swapped or shifted entries would fail the
        // matching loop below.
        for (int i = 0; i < 8; ++i)
            first.m_imgQualityFilterType[i] = i + 1;
        first.m_imgDotRemovalBR = 4;
        first.m_imgDotRemovalGC = 5;
        first.m_DisplayHighResCheckout = 0;
        first.m_DisplayHighResCheckoutThumb = 1;
        first.m_DisplayHighResFileRename = 0;
        first.m_DisplayHighResFileRenameThumb = 1;
        first.m_DisplayHighResPreview = 0;
        first.m_DisplayHighRes = 0;
        first.m_DisplayHighResThumb = 1;
        first.m_ownerNames = QStringList{QStringLiteral("山田"), QStringLiteral("suzuki")};
        // The index counts from 0, so 1 selects the second name and GetCurrentOwnerName must give
        // suzuki after the restart.
        first.m_DefaultOwnerIndex = 1;
        // Eleven four-byte fields make 44 bytes, and the first field carries that size. The checks
        // below find showCmd as the third value, 3, left as the eighth, 10, and bottom as the
        // last, 820.
        first.m_WindowPosition = tagWindowPlacement{44, 0, 3, -1, -1, -1, -1, 10, 20, 1010, 820};
        first.m_mainWindowShown = true; // a full run
        // Must follow all the assignments above, since this call writes the members to the store.
        first.ExitInstance();
    }
    CVelmora4App next;
    next.LoadSettings();
    EXPECT_EQ(next.m_TRIM_IMAGE_FRAME_WIDTH, 31);
    EXPECT_EQ(next.m_ENABLE_THUMBVIEW, 0);
    EXPECT_EQ(next.m_ENABLE_THUMBVIEW_FILENAMEDLG, 1);
    EXPECT_EQ(next.m_FILERENAME_FOLDERPATH, QStringLiteral("/data/スキャン/名前"));
    EXPECT_EQ(next.m_CONVERT_FOLDERPATH, QStringLiteral("/data/conv"));
    EXPECT_EQ(next.m_DISPLAY_PREVIEW_TABVIEW, 0);
    EXPECT_EQ(next.m_DISPLAY_CHECKIN_TABVIEW, 1);
    EXPECT_EQ(next.m_EnableShrinkPrint, 0);
    EXPECT_EQ(next.m_FillpatPreview, 2);
    EXPECT_EQ(next.m_StrpatPreview, 3);
    EXPECT_EQ(next.m_StrpatOnScan, 1);
    EXPECT_EQ(next.m_ActionModeSpeed, 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(next.m_imgQualityFilterType[i], i + 1);
    EXPECT_EQ(next.m_imgDotRemovalBR, 4);
    EXPECT_EQ(next.m_imgDotRemovalGC, 5);
    EXPECT_EQ(next.m_DisplayHighResCheckout, 0);
    EXPECT_EQ(next.m_DisplayHighResCheckoutThumb, 1);
    EXPECT_EQ(next.m_DisplayHighResFileRename, 0);
    EXPECT_EQ(next.m_DisplayHighResFileRenameThumb, 1);
    EXPECT_EQ(next.m_DisplayHighResPreview, 0);
    EXPECT_EQ(next.m_DisplayHighRes, 0);
    EXPECT_EQ(next.m_DisplayHighResThumb, 1);
    EXPECT_EQ(next.m_ownerNames, (QStringList{QStringLiteral("山田"), QStringLiteral("suzuki")}));
    EXPECT_EQ(next.GetCurrentOwnerName(), QStringLiteral("suzuki"));
    const QByteArray placement = store.GetBinary(kS, QStringLiteral("WindowPosition"));
    // An assertion, because the copy below reads sizeof(p) bytes from the block and a shorter one
    // would be read past its end.
    ASSERT_EQ(placement.size(), 44);
    tagWindowPlacement p;
    std::memcpy(&p, placement.constData(), sizeof(p));
    EXPECT_EQ(p.showCmd, 3u);
    EXPECT_EQ(p.left, 10);
    EXPECT_EQ(p.bottom, 820);
}

// The values go in through the store under the key names, so this pins each key to its member
// without using the app's own writing code. A key renamed on the loading side alone would fail
// here.
TEST_F(AppCoreSettings, ValuesWrittenByDialogsAreReadBack) {
    struct IntCase {
        const char* key;
        int value;
        int CVelmora4App::*member;
    };
    const IntCase ints[] = {
        {"RELEASE_TIME", 9, &CVelmora4App::m_RELEASE_TIME},
        {"ENABLE_RELEASE", 1, &CVelmora4App::m_ENABLE_RELEASE},
        {"ENABLE_LOGFILE", 1, &CVelmora4App::m_ENABLE_LOGFILE},
        {"ENABLE_AUTOSAVE_PREVIEW", 1, &CVelmora4App::m_ENABLE_AUTOSAVE_PREVIEW},
        {"KD6_COMPATIBLE", 0, &CVelmora4App::m_KD6_COMPATIBLE},
        {"TIFF_BYTE_ORDER_INTEL", 0, &CVelmora4App::m_TIFF_BYTE_ORDER_INTEL},
        {"ENABLEFTPPRINT", 1, &CVelmora4App::m_ENABLEFTPPRINT},
        {"ENABLEPJSHEETPRINT", 1, &CVelmora4App::m_ENABLEPJSHEETPRINT},
        {"displayMode", 2, &CVelmora4App::m_displayMode},
        {"canEditImage", 1, &CVelmora4App::m_canEditImage},
        {"previewAll", 0, &CVelmora4App::m_previewAll},
        {"previewScale", 75, &CVelmora4App::m_previewScale},
        {"previewPosition", 1, &CVelmora4App::m_previewPosition},
        {"CSV_ENABLE_CHECKOUTVIEW", 0, &CVelmora4App::m_CSV_ENABLE_CHECKOUTVIEW},
        {"CSV_MAX_FILENAME_LENGTH", 64, &CVelmora4App::m_CSV_MAX_FILENAME_LENGTH},
        {"SAVE_DOCTYPE", 1, &CVelmora4App::m_SAVE_DOCTYPE},
        {"CSVOTHERSETTING", 3, &CVelmora4App::m_CSVOTHERSETTING},
        {"enableRawTrasnfer", 1, &CVelmora4App::m_enableRawTrasnfer},
        {"SelectALLFnameInMultiPagemode", 1, &CVelmora4App::m_SelectALLFnameInMultiPagemode}};
    // All keys are stored before a single load, unlike in the clamp test, so the entries must also
    // be readable side by side.
    for (const IntCase& c : ints)
        store.PutInt(kS, QString::fromLatin1(c.key), c.value);
    store.PutString(kS, QStringLiteral("EXTERNAL_VIEWER"), QStringLiteral("/usr/bin/eog"));
    // The underscore and .inf below differ from the first-start values, a hyphen and .att, so
    // keeping the defaults would not pass.
    store.PutString(kS, QStringLiteral("CSV_CAT_STRING"), QStringLiteral("_"));
    store.PutString(kS, QStringLiteral("CSV_RESULT_EXTSTR"), QStringLiteral(".inf"));
    store.PutString(kS, QStringLiteral("CSVRQPSETTING"), QStringLiteral("a,b"));
    store.PutString(kS, QStringLiteral("CSVFROMFILEPATH"), QStringLiteral("/csv/in"));
    CVelmora4App app;
    app.LoadSettings();
    for (const IntCase& c : ints)
        EXPECT_EQ(app.*(c.member), c.value) << c.key;
    EXPECT_EQ(app.m_EXTERNAL_VIEWER, QStringLiteral("/usr/bin/eog"));
    EXPECT_EQ(app.m_CSV_CAT_STRING, QStringLiteral("_"));
    EXPECT_EQ(app.m_CSV_RESULT_EXTSTR, QStringLiteral(".inf"));
    EXPECT_EQ(app.m_CSVRQPSETTING, QStringLiteral("a,b"));
    EXPECT_EQ(app.m_CSVFROMFILEPATH, QStringLiteral("/csv/in"));
}

TEST_F(AppCoreSettings, BinaryBlocksAreTakenOnlyAtTheirExactSize) {
    // A size within what the thumbnail pane offers (64 to 192), so only the block's size decides.
    const int32_t thumb[2] = {192, 150};
    const int32_t res = 600;
    struct Case {
        const char* key;
        QByteArray stored;
        bool taken;
    };
    // The explicit length is needed because the integers contain zero bytes; without it QByteArray
    // would stop at the first one. The bytes keep the machine's own order, as the loader is
    // expected to read them.
    const QByteArray thumbBytes(reinterpret_cast<const char*>(thumb), 8);
    const QByteArray resBytes(reinterpret_cast<const char*>(&res), 4);
    // Wrong sizes come from both sides: 6 and 12 bytes instead of 8, 2 and 8 instead of 4. The
    // 6-byte block still holds a complete 192 and the doubled one starts with a valid 600, yet
    // neither may be used, not even in part.
    const Case cases[] = {
        {"thumbnailSize", thumbBytes, true},
        {"thumbnailSize", thumbBytes.left(6), false},
        {"thumbnailSize", thumbBytes + QByteArray(4, 1), false},
        {"baseResolution", resBytes, true},
        {"baseResolution", resBytes.left(2), false},
        {"baseResolution", resBytes + resBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.stored.size()) + " bytes");
        store.PutBinary(kS, QString::fromLatin1(c.key), c.stored);
        CVelmora4App app;
        app.LoadSettings();
        // Wrapping the key in QByteArray compares the text; two plain char pointers would compare
        // addresses.
        if (QByteArray(c.key) == "thumbnailSize") {
            EXPECT_EQ(app.m_thumbnailSize[0], c.taken ? 192 : 128);
            EXPECT_EQ(app.m_thumbnailSize[1], c.taken ? 150 : 128);
        } else {
            EXPECT_EQ(app.m_baseResolution, c.taken ? 600 : 400);
        }
        store.Remove(kS, QString::fromLatin1(c.key));
    }
}

TEST_F(AppCoreSettings, TextStampRecordsAreCheckedAndTerminated) {
    StringPatternRec rec;
    // Fills the record with defaults first, so the fields not set below hold known values when its
    // raw bytes are stored.
    InitStringPatternRec(rec);
    rec.corner = 3;
    rec.sizePercent = 150;
    std::memset(rec.fontName, 'A', sizeof(rec.fontName)); // no terminator inside the array
    // A marker in the reserved area: loading must carry these bytes through rather than clear
    // them.
    rec.reserved[100] = 0x5A;
    const QByteArray image(reinterpret_cast<const char*>(&rec), sizeof(rec));
    store.PutBinary(kS, QStringLiteral("StringPatternRecScan"), image);
    store.PutBinary(kS, QStringLiteral("StringPatternRecViewer"), image.left(671));

    CVelmora4App app;
    app.LoadSettings();
    EXPECT_EQ(app.m_StringPatternRecScan.corner, 3);
    EXPECT_EQ(app.m_StringPatternRecScan.sizePercent, 150);
    // Loading forces a zero at index 63, so of the run of A characters 63 remain and strlen stops
    // inside the array.
    EXPECT_EQ(app.m_StringPatternRecScan.fontName[63], 0);
    EXPECT_EQ(std::strlen(app.m_StringPatternRecScan.fontName), 63u);
    EXPECT_EQ(app.m_StringPatternRecScan.reserved[100], 0x5A);
    // The short one is refused: the defaults stay.
    StringPatternRec defaults;
    InitStringPatternRec(defaults);
    // Comparing raw bytes covers the whole record, so a partly copied block would be found as
    // well.
    EXPECT_EQ(std::memcmp(&app.m_StringPatternRecViewer, &defaults, sizeof(defaults)), 0);
}

TEST_F(AppCoreSettings, StandardParameterBlocksNeedTheirExactSize) {
    CScanParam stored;
    stored.m_copyMode = 2;
    stored.m_resolution = 600;
    store.PutBinary(kS, QStringLiteral("defaultPrefSets"), stored.CurrentBlock());
    store.PutBinary(kS, QStringLiteral("defaultPrefSetsCMS"), QByteArray(664, '\x33'));
    CVelmora4App app;
    app.LoadSettings();
    // Comparing the serialized blocks covers all they contain, not just the two fields changed
    // above.
    EXPECT_EQ(app.m_pDefaultPrefSets->CurrentBlock(), stored.CurrentBlock());
    EXPECT_EQ(app.m_pDefaultPrefSetsCMS->m_copyMode, 0); // the 664-byte block was ignored
    EXPECT_EQ(app.m_pDefaultPrefSetsCMS->m_colorMode, 3);

    CScanParam edited;
    edited.m_lowSpeed = 1;
    // Saving must return 1, replace the refused block in the store and update the app's own
    // object, all without another LoadSettings.
    EXPECT_EQ(app.SaveDefaultPrefSetsCMS(edited), 1);
    EXPECT_EQ(store.GetBinary(kS, QStringLiteral("defaultPrefSetsCMS")), edited.CurrentBlock());
    EXPECT_EQ(app.m_pDefaultPrefSetsCMS->m_lowSpeed, 1);
}

TEST(AppCoreKvdProbe, VersionDecidesAvailabilityAndNewInterface) {
    struct Case {
        const char* version;
        bool multiEntry;
        int available;
        int newApi;
    };
    // Parts compare as numbers, so 10.0.1 ranks above 7.2.2. Version 6.0 is available and 5.9.1 is
    // not, and a lone 8 fails because it has no second part, while 8. has an empty one that reads
    // as 0. The new interface needs at least 7.2.2 and multiEntry: 7..3 reads as 7.0.3 and stays
    // on the old one, 7.3 qualifies without a third part.
    const Case cases[] = {
        {"7.2.1", true, 1, 0},
        {"7.2.2", true, 1, 1},
        {"7.2.2", false, 1, 0},
        {"7.3", true, 1, 1},
        {"7.1.9", true, 1, 0},
        {"6.0", true, 1, 0},
        {"8", true, 0, 0},
        {"8.0", true, 1, 1},
        {"5.9.1", true, 0, 0},
        {"", true, 0, 0},
        {"10.0.1", true, 1, 1},
        // Cut as the tokenizer cuts: empty parts count and read as 0.
        {"8.", true, 1, 1},
        {"7..3", true, 1, 0},
        {"7.3.", true, 1, 1},
        {" 7.2. 2", true, 1, 1},
        {"x.y", true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        CVelmora4App app;
        app.ApplyKvdVersion(QString::fromLatin1(c.version), c.multiEntry);
        EXPECT_EQ(app.m_kvdAvailable, c.available);
        EXPECT_EQ(app.m_kvdNewApi, c.newApi);
    }
}

TEST_F(AppCoreSettings, KvdAsDefaultOutputFallsBackToTiffWithoutTheLibrary) {
    // A KVD library that an earlier test of this process loaded stays resident, and the loader
    // would find it by name; the probe is therefore checked in a fresh process.
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar)) {
        QString output;
        // The parent starts this same test in a child process and judges it by the exit code,
        // showing the child's output on failure. The name given here must match the suite and test
        // name exactly, so rename them together.
        EXPECT_EQ(appcoretest::RunSelf(
                      QStringLiteral("AppCoreSettings.KvdAsDefaultOutputFallsBackToTiffWithoutTheLibrary"),
                      QProcessEnvironment(), &output),
                  0)
            << output.toStdString();
        // Keeps the parent from running the checks below itself, where a library loaded earlier
        // could change the result.
        return;
    }
    // The installation has no KVD library that loads.
    const QString install = testenv::NewFolder(QStringLiteral("nokvd"));
    // The install path points to a newly made folder and has to be set before LoadSettings, which
    // probes for the library.
    CSettingsStore(CSettingsStore::Machine).PutString(QString(), QStringLiteral("installpath"), install);
    store.PutInt(kS, QStringLiteral("SAVE_DOCTYPE"), 3);
    CVelmora4App app;
    app.LoadSettings();
    EXPECT_EQ(app.m_kvdAvailable, 0);
    // The stored 3 selects KVD output; with the probe reporting 0 it must load as 0, TIFF, rather
    // than name a format that cannot be written.
    EXPECT_EQ(app.m_SAVE_DOCTYPE, 0);
}

} // namespace
