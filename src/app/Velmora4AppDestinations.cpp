// The output destination lists and owner names: loading, the accessors output producers use,
// and writing the owner names back.
#include "app/Velmora4App.h"

#include "outputcore/OutputDestinations.h"

#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"

#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {
// Section names, like the key patterns further down, are the lookup keys of settings already
// stored. A changed spelling makes the existing entries read as absent.
const QString kFtp = QStringLiteral("FTP_SERVERS");
const QString kPj = QStringLiteral("PJ_FOLDERPATH");
const QString kHot = QStringLiteral("HOTFOLDER_SERVERS");
const QString kSettings = QStringLiteral("Settings");
// Bounds both reading and clean-up: rows 0 to 99 are read into each list, and SaveOwnerNames
// removes stored names up to the same limit.
constexpr int kRows = 100;

// A stored number written as decimal text; text that is not a number reads as 0.
int DecimalValue(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    // The text counts as a whole or not at all: " 12 " gives 12, while "12 mm" and a number too
    // large for an int give 0.
    return ok ? v : 0;
}

// The pattern must hold exactly one int conversion, because asprintf takes it unchecked. With n =
// 7, "ownername%03d" gives ownername007 and "FTP_SERVER#%d" gives FTP_SERVER#7.
QString Row(const char* pattern, int n) {
    return QString::asprintf(pattern, n);
}

// The name of the user the process runs as, or empty.
QString SystemUserName() {
    // getpwuid returns storage that a later call may overwrite, so the name is copied into a
    // QString at once. An account without a passwd entry falls through to the USER variable.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name).left(256);
    return qEnvironmentVariable("USER").left(256);
}
} // namespace

void CVelmora4App::LoadDestinationLists(const CSettingsStore& store) {
    // Rows without stored values stay in the list, so an index here is always the number in the
    // stored key. GetLprServer skips the empty ones when it counts.
    m_lprServers.assign(kRows, divFTPserverList{});
    for (int n = 0; n < kRows; ++n) {
        divFTPserverList rec;
        std::memset(&rec, 0, sizeof(rec));
        CopyToFixed(rec.serverName, store.GetString(kFtp, Row("FTP_SERVER#%d", n)));
        CopyToFixed(rec.aliasName, store.GetString(kFtp, Row("FTP_ALIAS#%d", n)));
        CopyToFixed(rec.queueName, store.GetString(kFtp, Row("FTP_QUENAME#%d", n)));
        m_lprServers[n] = rec;
    }

    m_pjSheetFolders.assign(kRows, pjSheetFolderList{});
    for (int n = 0; n < kRows; ++n) {
        pjSheetFolderList rec;
        std::memset(&rec, 0, sizeof(rec));
        // This key pads its number to three digits (PJ_FOLDERPATH#007), unlike the FTP and hot
        // folder keys.
        CopyToFixed(rec.folderPath, store.GetString(kPj, Row("PJ_FOLDERPATH#%03d", n)));
        m_pjSheetFolders[n] = rec;
    }

    m_hotFolderServers.assign(kRows, hotFolderServerList{});
    for (int n = 0; n < kRows; ++n) {
        hotFolderServerList rec;
        rec.Init();
        CopyToFixed(rec.serverPath, store.GetString(kHot, Row("HOTFOLER_serverPath#%d", n)));
        CopyToFixed(rec.iccfilename, store.GetString(kHot, Row("HOTFOLER_iccfilename#%d", n)));
        CopyToFixed(rec.aliasname, store.GetString(kHot, Row("HOTFOLER_aliasname#%d", n)));
        // The default is text that also goes through DecimalValue. A missing paperType therefore
        // becomes -1, but a stored one that is not a number becomes 0; an empty default gives 0.
        auto num = [&](const char* pattern, const QString& def) {
            return DecimalValue(store.GetString(kHot, Row(pattern, n), def));
        };
        rec.iccUsage = num("HOTFOLER_iccUsage#%d", QString());
        rec.paperType = num("HOTFOLER_paperType#%d", QStringLiteral("-1"));
        rec.colorMode = num("HOTFOLER_colorMode#%d", QString());
        rec.colorModeColor = num("HOTFOLER_colorModeColor#%d", QString());
        rec.colorModeBW = num("HOTFOLER_colorModeBW#%d", QString());
        rec.inkEconomy = num("HOTFOLER_inkEconomy#%d", QString());
        rec.stackerMode = num("HOTFOLER_stackerMode#%d", QString());
        rec.isExternalCMS = num("HOTFOLER_isExternalCMS#%d", QStringLiteral("0"));
        m_hotFolderServers[n] = rec;
    }

    static const char* const aliases[7] = {"ALIAS_BOND",  "ALIAS_GLOSSY",  "ALIAS_COAT", "ALIAS_FILM1",
                                           "ALIAS_FILM2", "ALIAS_TRACING", "ALIAS_RIPSW"};
    for (int i = 0; i < 7; ++i)
        m_paperAliases[i] = store.GetString(kHot, QString::fromLatin1(aliases[i]));
}

void CVelmora4App::LoadOwnerNames(const CSettingsStore& store) {
    m_ownerNames.clear();
    for (int n = 0; n < kRows; ++n) {
        // Gaps close up on loading: names stored under 000 and 002 land at positions 0 and 1, and
        // SaveOwnerNames writes them back without the gap.
        const QString name = store.GetString(kSettings, Row("ownername%03d", n));
        if (!name.isEmpty())
            m_ownerNames.append(name);
    }
    // Taken as stored, even when negative or past the end; GetCurrentOwnerName does the range
    // check.
    m_DefaultOwnerIndex = store.GetInt(kSettings, QStringLiteral("DefaultOwnerIndex"), 0);
    // The fallback name goes only into memory here. If no user name is found either, the list
    // stays empty and the current owner is an empty string.
    if (m_ownerNames.isEmpty()) {
        const QString user = SystemUserName();
        if (!user.isEmpty())
            m_ownerNames.append(user);
    }
}

void CVelmora4App::SaveOwnerNames() {
    CSettingsStore store;
    // Names past the hundredth are not written, since LoadOwnerNames would not read them.
    const int count = static_cast<int>(std::min<qsizetype>(m_ownerNames.size(), kRows));
    for (int n = 0; n < count; ++n)
        store.PutString(kSettings, Row("ownername%03d", n), m_ownerNames[n]);
    // Names deleted from the list must not come back at the next start.
    for (int n = count; n < kRows; ++n)
        if (store.Contains(kSettings, Row("ownername%03d", n)))
            store.Remove(kSettings, Row("ownername%03d", n));
    store.PutInt(kSettings, QStringLiteral("DefaultOwnerIndex"), m_DefaultOwnerIndex);
}

// n counts only rows that have a server name. With rows 0, 3 and 7 filled, n = 1 returns row 3; a
// negative n or n = 3 returns the zeroed record.
divFTPserverList CVelmora4App::GetLprServer(int n) const {
    divFTPserverList out;
    std::memset(&out, 0, sizeof(out));
    int seen = 0;
    for (const divFTPserverList& rec : m_lprServers) {
        if (rec.serverName[0] == 0)
            continue;
        if (seen++ == n) {
            out = rec;
            TerminateFixed(out.serverName);
            TerminateFixed(out.aliasName);
            TerminateFixed(out.queueName);
            break;
        }
    }
    return out;
}

hotFolderServerList CVelmora4App::GetHotFolderServer(int n) const {
    hotFolderServerList out;
    std::memset(&out, 0, sizeof(out));
    // The numbering of every destination list: an LPR index or one no list shows names no folder.
    const OutputDestination d =
        ResolveDestination(m_lprServers, m_hotFolderServers, m_ENABLEFTPPRINT != 0, n);
    // d.row is an index into the full list, not the number the caller passed, so it can be used
    // directly. Any other kind leaves the zeroed record as the answer.
    if (d.kind == OutputDestination::HotFolder)
        out = m_hotFolderServers[d.row];
    return out;
}

QString CVelmora4App::GetCurrentOwnerName() const {
    const int count = static_cast<int>(m_ownerNames.size());
    if (m_DefaultOwnerIndex >= 0 && m_DefaultOwnerIndex < count)
        return m_ownerNames[m_DefaultOwnerIndex];
    // With a single name, an index that is too high still selects it: index 3 gives that name, but
    // with two names it gives an empty string, as a negative index does.
    if (m_DefaultOwnerIndex >= count && count == 1)
        return m_ownerNames[0];
    return QString();
}

// The search includes start itself, so a caller continuing after a hit passes the result plus one.
// The list size means nothing was found; a negative start counts as 0.
int CVelmora4App::FindNextMediaKey(int start) const {
    const int size = static_cast<int>(m_ripMediaKeys.size());
    for (int i = std::max(start, 0); i < size; ++i)
        if (m_ripMediaKeys[i] == QLatin1String("media"))
            return i;
    return size;
}
