#include "outputcore/IccProfileStore.h"

#include "base/AppPaths.h"
#include "base/FileUtils.h"
#include "base/RecordTextFields.h"
#include "outputcore/OutputRecords.h"
#include "platform/OpenRegularFile.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <climits>

namespace {

// The comment is what follows line 2, at most this many bytes.
constexpr qsizetype kCommentBytes = 1023;

// One line without its LF or CR LF end.
QByteArray ReadLine(QFile& file) {
    QByteArray line = file.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The number at the start of a line as atoi reads it: leading white space, an optional sign,
// then digits; no digits give 0. Values beyond int are held at its limits.
int LeadingInt(const QByteArray& line) {
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < n && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    long long value = 0;
    for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Drops a multi-byte UTF-8 sequence that the byte limit cut short.
QByteArray TrimUtf8Tail(QByteArray bytes) {
    qsizetype lead = bytes.size() - 1;
    int continuation = 0;
    while (lead >= 0 && continuation < 3 && (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead < 0)
        return bytes;
    const unsigned char c = static_cast<unsigned char>(bytes[lead]);
    const int needed = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (needed > continuation)
        bytes.truncate(lead);
    return bytes;
}

// Drops a CP932 lead byte whose second byte the byte limit cut off.
QByteArray TrimCp932Tail(QByteArray bytes) {
    qsizetype i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        if (lead && i + 1 == bytes.size()) {
            bytes.truncate(i);
            break;
        }
        i += lead ? 2 : 1;
    }
    return bytes;
}

} // namespace

bool ReadIccProfileDescription(iccProfileRec& rec, const QString& infoPath) {
    QFile file;
    if (!OpenRegularFile(file, infoPath, QIODevice::ReadOnly))
        return false;
    QByteArray line1 = ReadLine(file);
    if (line1.startsWith("\xEF\xBB\xBF"))
        line1.remove(0, 3);
    const QByteArray line2 = ReadLine(file);
    // CR LF counts as one byte of the comment, so twice the limit of raw bytes always suffices.
    QByteArray comment = file.read(2 * kCommentBytes + 1);
    comment.replace("\r\n", "\n");
    comment.truncate(kCommentBytes);
    const qsizetype nul = comment.indexOf('\0');
    if (nul >= 0)
        comment.truncate(nul);

    if (!line1.isEmpty())
        rec.paperType = LeadingInt(line1);
    // Line 2 and the comment are decoded together, so the file is read as UTF-8 or as CP932 as a
    // whole; line 2 holds no LF, so the first LF separates them again. They follow line 1, so
    // bytes that look like a byte-order mark at their start are text, not a mark.
    QByteArray text = line2 + '\n' + TrimUtf8Tail(comment);
    if (!IsValidUtf8(text))
        text = line2 + '\n' + TrimCp932Tail(comment);
    const QString decoded = DecodeUtf8OrCp932(text);
    const qsizetype split = decoded.indexOf(u'\n');
    if (!line2.isEmpty())
        rec.created = decoded.left(split);
    rec.comment = decoded.mid(split + 1);
    return true;
}

void LoadIccProfileFolder(IccProfileList& profiles, const QString& folder) {
    profiles.clear();
    QStringList files;
    ListFilesByExtension(files, folder, QStringLiteral("icc"));
    profiles.reserve(static_cast<size_t>(files.size()));
    for (const QString& file : files) {
        iccProfileRec rec;
        rec.path = file;
        rec.name = GetFileBaseName(file);
        ReadIccProfileDescription(rec, file + QStringLiteral(".info"));
        profiles.push_back(std::move(rec));
    }
}

tagIccProfileStore::tagIccProfileStore() : m_lists(std::make_shared<const IccProfileLists>()) {}

void tagIccProfileStore::Load() {
    LoadFrom(GetInstallPath() + QStringLiteral("/profiles"), GetUserProfilesFolder());
}

void tagIccProfileStore::LoadFrom(const QString& defaultFolder, const QString& userFolder) {
    auto lists = std::make_shared<IccProfileLists>();
    LoadIccProfileFolder(lists->defaultProfiles, defaultFolder);
    LoadIccProfileFolder(lists->userProfiles, userFolder);
    m_lists.store(std::move(lists));
}

QString tagIccProfileStore::FindProfilePath(const QString& name) const {
    const std::shared_ptr<const IccProfileLists> lists = m_lists.load();
    for (const IccProfileList* list : {&lists->defaultProfiles, &lists->userProfiles}) {
        for (const iccProfileRec& rec : *list) {
            if (rec.name == name)
                return rec.path;
        }
    }
    return QString();
}

std::shared_ptr<const IccProfileLists> tagIccProfileStore::Snapshot() const {
    return m_lists.load();
}

void tagIccProfileStore::ReplaceUserProfiles(IccProfileList profiles) {
    std::shared_ptr<const IccProfileLists> current = m_lists.load();
    auto next = std::make_shared<IccProfileLists>();
    next->userProfiles = std::move(profiles);
    // Another writer may swap the lists between the read and the store; start again from its
    // lists then, so its default profiles are never lost.
    do {
        next->defaultProfiles = current->defaultProfiles;
    } while (!m_lists.compare_exchange_weak(current, next));
}

QByteArray IccProfileDescriptionText(const iccProfileRec& rec) {
    return QByteArray::number(rec.paperType) + '\n' + rec.created.toUtf8() + '\n' + rec.comment.toUtf8();
}

bool NamesProfile(const hotFolderServerList& row, const QString& profileName) {
    return !profileName.isEmpty() && ReadTextField<TextField::HotFolderProfile>(row.iccfilename) ==
                                         StoredTextForm(TextField::HotFolderProfile, profileName);
}
