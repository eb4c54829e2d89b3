#pragma once

#include <QString>

class QLibrary;

// Rules the settings loader applies to stored values.

// A stored number taken as unsigned: above the limit (negative numbers included) it becomes the
// limit.
int ClampUnsignedSetting(int value, int limit);
// JPEG quality: 10, 40, 60, 80 and 100 stay, every other value becomes 60.
int NormaliseJpegQuality(int quality);

// A KVD library version text ("7.2.1") cut at every "." by CToken: major, minor and patch as
// decimal values; valid with two parts or more ("8" is not, "8." is: 8.0).
struct KvdVersion {
    bool valid = false;
    int major = 0;
    int minor = 0;
    int patch = 0;
};
KvdVersion ParseKvdVersion(const QString& text);
// True for 7.2.2 and later 7.2 releases, 7.3 and later, and 8 and later.
bool KvdVersionHasNewApi(const KvdVersion& v);

// Loads the KVD library from the installation folder, else by name from the system library path
// (never from the current folder). False when neither loads.
bool LoadKvdLibrary(QLibrary& lib);
