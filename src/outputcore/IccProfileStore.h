#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

// One ICC profile of the profile store: the ".icc" file and what its description file
// "<file>.icc.info" says about it.
struct iccProfileRec {
    QString path;      // full path of the ".icc" file
    QString name;      // file name without folder and extension; the key hot folders use
    int paperType = 0; // 1 plain, 2 matte coated, 3 glossy; 0 unknown
    QString created;   // "YYYY/MM/DD hh:mm" as the calibration wizard writes it; empty when unknown
    QString comment;   // free text, line breaks kept
};

using IccProfileList = std::vector<iccProfileRec>;

// Both lists of the store as one unchangeable whole.
struct IccProfileLists {
    IccProfileList defaultProfiles; // from the installation's "profiles" folder
    IccProfileList userProfiles;    // from GetUserProfilesFolder()
};

// Empties `profiles`, then appends one record per ".icc" file of the folder in listing order
// (folders and names starting with "." are not listed; a missing folder gives none), each filled
// from its description file when there is one.
void LoadIccProfileFolder(IccProfileList& profiles, const QString& folder);

// Fills a record's paper type, creation time and comment from a description file: line 1 a
// decimal number read as atoi reads it, line 2 the creation time, then at most 1023 bytes up to
// the first NUL as the comment. LF or CR LF ends a line (CR LF becomes LF in the comment); text
// that is not valid UTF-8 is read as CP932. An empty line leaves its field as it was. False, and
// the record untouched, when the file cannot be opened.
bool ReadIccProfileDescription(iccProfileRec& rec, const QString& infoPath);

struct hotFolderServerList;
// True when the hot-folder row's colour-management name is the profile of that name, compared as
// the row's field stores it (so a name an older build cut to the field still counts). An empty
// name names nothing.
bool NamesProfile(const hotFolderServerList& row, const QString& profileName);

// The text of a record's description file: the paper type and a line feed, the creation time
// and a line feed, then the comment.
QByteArray IccProfileDescriptionText(const iccProfileRec& rec);

// The program's profile store. The UI thread loads it and replaces the user profiles (profile
// manager, calibration wizard) while the output worker and the scan thread look profiles up, so
// the lists live in an immutable snapshot that is swapped whole: a reader always sees a complete
// set of lists, the old one or the new one.
class tagIccProfileStore {
public:
    tagIccProfileStore();
    tagIccProfileStore(const tagIccProfileStore&) = delete;
    tagIccProfileStore& operator=(const tagIccProfileStore&) = delete;

    // Reloads both lists: the default profiles from the installation folder + "/profiles", then
    // the user profiles from GetUserProfilesFolder().
    void Load();
    // Loads the two lists from the given folders (Load with the folders named).
    void LoadFrom(const QString& defaultFolder, const QString& userFolder);

    // The path of the first profile whose name equals `name` exactly (case matters), default
    // profiles first; empty when there is none. Safe on any thread.
    QString FindProfilePath(const QString& name) const;

    // The current lists; they never change under the caller.
    std::shared_ptr<const IccProfileLists> Snapshot() const;
    IccProfileList DefaultProfiles() const { return Snapshot()->defaultProfiles; }
    IccProfileList UserProfiles() const { return Snapshot()->userProfiles; }

    // Replaces the user profiles in one step (profile manager, calibration wizard); the default
    // profiles stay.
    void ReplaceUserProfiles(IccProfileList profiles);

private:
    std::atomic<std::shared_ptr<const IccProfileLists>> m_lists;
};
