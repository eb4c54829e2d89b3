#include "ocr/OcrEngine.h"

#include "imaging/PageBitmap.h"
#include "ocr/OcrHostWire.h"
#include "platform/ProcessorTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The most a host's reply may hold: the words of a page.
constexpr uint64_t kMaxReplyBytes = uint64_t(256) << 20;
// What a host gets beyond a page's own limit of processor time before it is ended: Tesseract
// checks its limit between words only.
constexpr int kLimitGraceMs = 15 * 1000;
// A host's time is its processor time: on a busy machine a host waits for a processor for far
// longer than it reads. Only a host that goes this many times over its processor time in the
// time of the clock is taken for hung and ended, whatever it used meanwhile.
constexpr int kHangFactor = 10;
static_assert(COcrEngine::kMaxLanguageFileBytes == ocrwire::kMaxLanguageFileBytes);

// The engines' hosts started so far in this process.
std::atomic<int> g_hostsStarted{0};
// The most entries a language file's table may have (Tesseract's own files have two dozen).
constexpr int32_t kMaxDataEntries = 64;

// Language files found to end Tesseract or refused by it: "<data path>|<name>".
std::mutex g_damagedMutex;
std::set<QString> g_damaged;

void RecordDamaged(const QString& path, const QString& name) {
    std::lock_guard<std::mutex> lock(g_damagedMutex);
    g_damaged.insert(path + u'|' + name);
}

bool RecordedDamaged(const QString& path, const QString& name) {
    std::lock_guard<std::mutex> lock(g_damagedMutex);
    return g_damaged.count(path + u'|' + name) != 0;
}

// The parts of a language file that hold the network's characters: its character set (a text
// whose first line is their number) and its recoder (their codes in the network's output).
constexpr int kLstmCharacters = 21;
constexpr int kLstmRecoder = 22;
// The most codes a character has in a recoder.
constexpr int32_t kMaxCodesPerCharacter = 9;
// The largest recoder read (a few hundred kilobytes for the largest scripts).
constexpr int64_t kMaxRecoderBytes = int64_t(16) << 20;

// A recoder gives every character of the network its codes: their number, then per character a
// flag byte, its number of codes (1 to kMaxCodesPerCharacter) and the codes, filling the part
// exactly. One whose characters have no codes (zeroed) loads, but the network then reads no word.
bool SoundRecoder(const QByteArray& part, int64_t characters) {
    qsizetype at = 0;
    auto take = [&](int32_t& value) {
        if (part.size() - at < qsizetype(sizeof value))
            return false;
        std::memcpy(&value, part.constData() + at, sizeof value);
        at += sizeof value;
        return true;
    };
    int32_t count = 0;
    if (!take(count) || count <= 0 || (characters >= 0 && count != characters))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        if (part.size() - at < 1)
            return false;
        ++at; // whether the character stands for itself when normalised
        if (!take(length) || length < 1 || length > kMaxCodesPerCharacter)
            return false;
        for (int32_t k = 0; k < length; ++k) {
            int32_t code = 0;
            if (!take(code) || code < 0)
                return false;
        }
    }
    return at == part.size();
}

// A language file starts with the number of its parts and a table of where each starts (-1 for
// a part it lacks), in ascending order inside the file; a network's characters have their codes.
bool LooksLikeLanguageData(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const int64_t size = f.size();
    if (size > COcrEngine::kMaxLanguageFileBytes)
        return false;
    int32_t entries = 0;
    if (f.read(reinterpret_cast<char*>(&entries), sizeof entries) != sizeof entries || entries <= 0 ||
        entries > kMaxDataEntries)
        return false;
    const int64_t tableEnd = 4 + 8 * int64_t(entries);
    std::vector<int64_t> offsets(static_cast<size_t>(entries));
    if (size < tableEnd || f.read(reinterpret_cast<char*>(offsets.data()), 8 * entries) != 8 * entries)
        return false;
    int64_t last = tableEnd - 1;
    int present = 0;
    for (int64_t at : offsets) {
        if (at == -1)
            continue;
        if (at <= last || at >= size)
            return false;
        last = at;
        ++present;
    }
    if (present == 0)
        return false;
    // Where a part ends: at the next part present, or at the end of the file.
    auto part = [&](int index, int64_t limit, QByteArray& out) {
        if (index >= entries || offsets[size_t(index)] < 0)
            return false;
        int64_t end = size;
        for (int next = index + 1; next < entries; ++next)
            if (offsets[size_t(next)] >= 0) {
                end = offsets[size_t(next)];
                break;
            }
        const int64_t length = std::min(end - offsets[size_t(index)], limit);
        out = f.seek(offsets[size_t(index)]) ? f.read(length) : QByteArray();
        return out.size() == length;
    };
    QByteArray recoder, characters;
    if (entries <= kLstmRecoder || offsets[size_t(kLstmRecoder)] < 0)
        return true; // no recoder: the network's outputs are its characters
    int64_t count = -1;
    if (part(kLstmCharacters, 32, characters)) {
        bool ok = false;
        count = characters.left(characters.indexOf('\n')).trimmed().toLongLong(&ok);
        if (!ok)
            return false;
    }
    return part(kLstmRecoder, kMaxRecoderBytes + 1, recoder) && recoder.size() <= kMaxRecoderBytes &&
           SoundRecoder(recoder, count);
}

int TurnOfOrientation(int orientation) {
    // Turned views only: a mirrored page is read as stored.
    switch (orientation) {
    case 3: // bottom right
        return 2;
    case 6: // right top
        return 1;
    case 8: // left bottom
        return 3;
    default:
        return 0;
    }
}

// Writes the page's rows as the host takes them: 1 bit as stored (set bit black), palette pages
// as the grey of their entries, RGB as it is. False when the host is gone.
bool SendPage(int fd, const CPageBitmap& page, ocrwire::PageHeader& header) {
    const int bpp = page.BitsPerPixel();
    header.width = static_cast<int32_t>(page.Width());
    header.height = static_cast<int32_t>(page.Height());
    header.depth = bpp == 1 ? 1 : bpp == 24 ? 24 : 8;
    header.bytesPerLine = static_cast<int32_t>(bpp == 1 || bpp == 24 ? page.RowBytes() : page.Width());
    ocrwire::Header h;
    h.kind = ocrwire::kRead;
    h.bytes = sizeof header + uint64_t(header.height) * uint64_t(header.bytesPerLine);
    if (!ocrwire::WriteAll(fd, &h, sizeof h) || !ocrwire::WriteAll(fd, &header, sizeof header))
        return false;
    uint8_t grey[256] = {};
    const std::vector<RgbQuad>& palette = page.Palette();
    for (size_t i = 0; i < palette.size() && i < 256; ++i) {
        const RgbQuad& c = palette[i];
        grey[i] = static_cast<uint8_t>((c.red * 299 + c.green * 587 + c.blue * 114) / 1000);
    }
    // Rows go over in blocks of about a megabyte.
    const int64_t rowsPerBlock = std::max<int64_t>(1, (int64_t(1) << 20) / header.bytesPerLine);
    std::vector<uint8_t> block;
    for (int64_t y = 0; y < page.Height(); y += rowsPerBlock) {
        const int64_t rows = std::min(rowsPerBlock, page.Height() - y);
        if (header.depth != 8 && page.BytesPerRow() == header.bytesPerLine) {
            if (!ocrwire::WriteAll(fd, page.Row(y), size_t(rows * header.bytesPerLine)))
                return false;
            continue;
        }
        block.resize(size_t(rows * header.bytesPerLine));
        for (int64_t r = 0; r < rows; ++r) {
            const uint8_t* src = page.Row(y + r);
            uint8_t* dst = block.data() + r * header.bytesPerLine;
            if (header.depth != 8) {
                std::memcpy(dst, src, size_t(header.bytesPerLine));
                continue;
            }
            for (int64_t x = 0; x < page.Width(); ++x)
                dst[x] = grey[bpp == 8 ? src[x] : (src[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F];
        }
        if (!ocrwire::WriteAll(fd, block.data(), block.size()))
            return false;
    }
    return true;
}

// Waits until the socket has a reply: 1 readable, 0 stopped, -1 over its time. The host's time
// is the processor time it takes from now on (limitMs; 0: none); the clock ends it only after
// kHangFactor times that.
int WaitForReply(int fd, pid_t host, const std::atomic<bool>* stop, int limitMs) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t startCpu = limitMs > 0 ? ProcessorMsOf(host) : -1;
    const int64_t hangMs = int64_t(std::max(0, limitMs)) * kHangFactor;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return 1; // the read that follows tells what happened
        if (stop && stop->load())
            return 0;
        if (startCpu >= 0) {
            const int64_t used = ProcessorMsOf(host);
            if (used >= 0 && used - startCpu > limitMs)
                return -1;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (hangMs > 0 && elapsed.count() > hangMs)
            return -1;
    }
}

} // namespace

COcrEngine::COcrEngine() = default;

COcrEngine::~COcrEngine() {
    EndHost();
}

QString COcrEngine::DefaultDataPath() {
    const QByteArray prefix = qgetenv("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        return QFile::decodeName(prefix);
    for (const char* folder :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        if (QFileInfo(QLatin1String(folder)).isDir())
            return QLatin1String(folder);
    }
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

QString COcrEngine::HostProgramPath() {
    if (!HostProgramForTest().isEmpty())
        return HostProgramForTest();
    const QString name = QStringLiteral("velmora-ocr");
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (self.isEmpty())
        return name;
    // The program and the host are installed side by side. Tests and benchmarks run from other
    // folders of the build tree, whose velmora/ folder (a runnable installation) lies a few
    // levels above them.
    QDir folder = QFileInfo(self).absoluteDir();
    const QString beside = folder.filePath(name);
    if (QFileInfo(beside).isExecutable())
        return beside;
    for (int up = 0; up < 4 && folder.cdUp(); ++up) {
        const QString path = folder.filePath(QStringLiteral("velmora/") + name);
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return beside;
}

QStringList COcrEngine::SplitLanguages(const QString& languages) {
    // Checked a character at a time: a pattern would be compiled at every program start (the
    // stored list is read then), and its end anchor would let a name end in a line break.
    const auto isNameCharacter = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'-';
    };
    QStringList names;
    for (const QString& n : languages.split(u'+')) {
        if (n.isEmpty() || !std::all_of(n.begin(), n.end(), isNameCharacter))
            return {};
        if (!names.contains(n))
            names.append(n);
    }
    return names;
}

QString COcrEngine::NormalLanguages(const QString& languages) {
    return SplitLanguages(languages).join(u'+');
}

QStringList COcrEngine::NonRecognitionLanguages(const QString& languages) {
    QStringList out;
    for (const QString& n : SplitLanguages(languages))
        if (n == QLatin1String("osd"))
            out.append(n);
    return out;
}

QStringList COcrEngine::MissingLanguages(const QString& languages, const QString& dataPath) {
    const QStringList names = SplitLanguages(languages);
    if (names.isEmpty())
        return {languages};
    const QDir folder(dataPath.isEmpty() ? DefaultDataPath() : dataPath);
    QStringList missing;
    for (const QString& n : names)
        if (!QFileInfo(folder.filePath(n + QStringLiteral(".traineddata"))).isFile())
            missing.append(n);
    return missing;
}

QStringList COcrEngine::DamagedLanguages(const QString& languages, const QString& dataPath) {
    const QString path = dataPath.isEmpty() ? DefaultDataPath() : dataPath;
    const QDir folder(path);
    QStringList damaged;
    for (const QString& n : SplitLanguages(languages)) {
        const QString file = folder.filePath(n + QStringLiteral(".traineddata"));
        if (QFileInfo(file).isFile() && (RecordedDamaged(path, n) || !LooksLikeLanguageData(file)))
            damaged.append(n);
    }
    return damaged;
}

bool COcrEngine::Spawn() {
    if (m_pid > 0)
        return true;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    // The host's end goes above the descriptor it becomes there, so that the copy never meets it.
    const int child = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    if (child < 0) {
        close(sv[0]);
        return false;
    }
    const QByteArray path = QFile::encodeName(HostProgramPath());
    // A host program that is not there (or cannot be run) is told as such, before a socket is
    // handed to nobody.
    if (::access(path.constData(), X_OK) != 0) {
        close(sv[0]);
        close(child);
        return false;
    }
    const QByteArray parent = QByteArray::number(getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child, ocrwire::kSocketFd);
    // What Tesseract prints about its pages ("Detected 245 diacritics") is not the program's to say.
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The host starts with no signal blocked and every signal's default action, whatever the
    // calling thread has set: its parent-death signal must get through.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>(parent.constData()), nullptr};
    pid_t pid = -1;
    const int err = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(child);
    if (err != 0) {
        close(sv[0]);
        return false;
    }
    m_pid = pid;
    m_socket = sv[0];
    ++g_hostsStarted;
    // The host's first word tells that it runs: one that ends before it could not start (a
    // library missing), and its requests were never the cause.
    uint32_t kind = 0;
    ocrwire::Body ready;
    if (WaitForReply(m_socket, m_pid, nullptr, kLoadTimeMs) != 1 ||
        !ocrwire::Receive(m_socket, kind, ready, 0) || kind != ocrwire::kReady) {
        EndHost();
        return false;
    }
    return true;
}

pid_t COcrEngine::HostProcess() const {
    return m_pid;
}

int COcrEngine::HostsStarted() {
    return g_hostsStarted.load();
}

QString& COcrEngine::HostProgramForTest() {
    static QString path;
    return path;
}

void COcrEngine::SetHostProgramForTest(const QString& path) {
    HostProgramForTest() = path;
}

void COcrEngine::EndHost() {
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
    if (m_pid > 0) {
        // Whatever the host is doing is not wanted any more.
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_loaded.clear();
    m_loadedBytes = 0;
    m_keptBytes = 0;
}

int COcrEngine::LoadInHost(const QString& languages, const QString& path) {
    if (!Spawn())
        return kNoHost;
    ocrwire::Body body;
    body.PutText(QFile::encodeName(path).toStdString());
    body.PutText(languages.toStdString());
    body.Put(int32_t(1)); // orientation detection wherever its data is installed
    uint32_t kind = 0;
    ocrwire::Body reply;
    ocrwire::LoadedReply loaded;
    // The load is bounded in processor time as a page is: a host that goes over it is ended.
    if (!ocrwire::Send(m_socket, ocrwire::kLoad, body) ||
        WaitForReply(m_socket, m_pid, nullptr, kLoadTimeMs) != 1 ||
        !ocrwire::Receive(m_socket, kind, reply, 1024) || kind != ocrwire::kLoaded || !reply.Take(loaded)) {
        EndHost();
        return -1;
    }
    m_loadedBytes = loaded.residentBytes;
    m_peakBytes = std::max({m_peakBytes, loaded.residentBytes, loaded.peakBytes});
    m_findUpright = loaded.uprightKnown != 0;
    return loaded.status;
}

int COcrEngine::FindDamaged(const QStringList& names, const QString& path, bool loadFailed) {
    // After a load of the list failed, the language that is not tried alone is blamed when all the
    // others load: the largest file, so that a file that takes a load's whole bound is loaded once.
    QStringList tried = names;
    QString untried;
    if (loadFailed) {
        const QDir folder(path);
        auto bytes = [&](const QString& name) {
            return QFileInfo(folder.filePath(name + QStringLiteral(".traineddata"))).size();
        };
        untried = *std::max_element(tried.begin(), tried.end(),
                                    [&](const QString& a, const QString& b) { return bytes(a) < bytes(b); });
        tried.removeOne(untried);
    }
    bool found = false;
    for (const QString& name : tried) {
        COcrEngine probe;
        const int rc = probe.LoadInHost(name, path);
        if (rc == kNoHost)
            return OcrHostMissing; // no host to try the data in: the data is not to blame
        if (rc != ocrwire::kOk) {
            RecordDamaged(path, name);
            found = true;
        }
    }
    if (!untried.isEmpty() && !found) {
        RecordDamaged(path, untried);
        found = true;
    }
    return found ? OcrDamagedLanguage : OcrFailed;
}

int COcrEngine::Load(const QString& languages, const QString& dataPath) {
    const QString path = dataPath.isEmpty() ? DefaultDataPath() : dataPath;
    const QStringList names = SplitLanguages(languages);
    const QString list = names.join(u'+');
    const QString key = path + u'|' + list;
    if (m_pid > 0 && m_loaded == key)
        return OcrOk;
    EndHost();
    // A missing or plainly damaged file is told here, before Tesseract tries it.
    if (names.isEmpty() || !NonRecognitionLanguages(list).isEmpty() ||
        !MissingLanguages(list, path).isEmpty())
        return OcrMissingLanguage;
    if (!DamagedLanguages(list, path).isEmpty())
        return OcrDamagedLanguage;
    const int rc = LoadInHost(list, path);
    if (rc == ocrwire::kOk) {
        m_loaded = key;
        return OcrOk;
    }
    EndHost();
    if (rc == kNoHost)
        return OcrHostMissing;
    // The host ended or Tesseract refused a file that is there: the languages alone tell which.
    return FindDamaged(names, path, true);
}

int COcrEngine::Recognize(const CPageBitmap& page, int timeLimitMs, const std::atomic<bool>* stop,
                          OcrPageText& out, const std::function<void()>& sent) {
    out = OcrPageText();
    if (m_pid <= 0 || m_loaded.isEmpty())
        return OcrMissingLanguage;
    if (!page.IsAllocated() || page.Width() <= 0 || page.Height() <= 0 || page.Width() > INT_MAX / 4 ||
        page.Height() > INT_MAX)
        return OcrFailed;
    if (stop && stop->load())
        return OcrStopped;
    ocrwire::PageHeader header;
    const double dpi = page.XResolution();
    header.dpi = dpi >= 70 && dpi <= 2400 ? static_cast<int32_t>(dpi + 0.5) : 300;
    header.timeLimitMs = std::max(0, timeLimitMs);
    header.turn = TurnOfOrientation(page.ViewPerspective());
    header.findUpright = m_findUpright ? 1 : 0;
    const QString loaded = m_loaded;
    uint32_t kind = 0;
    ocrwire::Body reply;
    ocrwire::WordsHeader words;
    int waited = 0;
    const int64_t width = page.Width(), height = page.Height();
    if (SendPage(m_socket, page, header)) {
        if (sent)
            sent();
        waited = WaitForReply(m_socket, m_pid, stop, timeLimitMs > 0 ? timeLimitMs + kLimitGraceMs : 0);
        if (waited == 1 && ocrwire::Receive(m_socket, kind, reply, kMaxReplyBytes) &&
            kind == ocrwire::kWords && reply.Take(words)) {
            m_peakBytes = std::max(m_peakBytes, int64_t(words.peakBytes));
            m_keptBytes = int64_t(words.keptKiB) << 10;
        } else {
            kind = 0;
        }
    }
    if (kind != ocrwire::kWords) {
        // Stopped, over the deadline, or the host ended in the page: a new host takes the next one.
        EndHost();
        if (waited == 0 && stop && stop->load())
            return OcrStopped;
        if (waited == -1)
            return OcrTimedOut;
        const int bar = loaded.lastIndexOf(u'|');
        return FindDamaged(SplitLanguages(loaded.mid(bar + 1)), loaded.left(bar), false);
    }
    switch (words.status) {
    case ocrwire::kOk:
        break;
    case ocrwire::kTimedOut:
        return OcrTimedOut;
    default:
        return OcrFailed;
    }
    out.width = width;
    out.height = height;
    out.turn = words.turn & 3;
    out.words.reserve(size_t(std::max(0, words.words)));
    for (int32_t i = 0; i < words.words; ++i) {
        ocrwire::WordHeader w;
        std::string text;
        if (!reply.Take(w) || w.textBytes > reply.bytes.size() - reply.at)
            return OcrFailed;
        text.assign(reply.bytes.data() + reply.at, w.textBytes);
        reply.at += w.textBytes;
        const QString word = QString::fromUtf8(text).trimmed();
        if (word.isEmpty())
            continue;
        out.words.push_back({word, QRect(QPoint(w.left, w.top), QPoint(w.right - 1, w.bottom - 1)),
                             static_cast<int>(w.line)});
    }
    return OcrOk;
}
