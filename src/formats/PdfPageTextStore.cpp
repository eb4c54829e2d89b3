/*
 * Keeps each page's OCR words as one serialised record in a temporary file without a name, or in
 * memory when that fails. Add encodes the words and appends them through Write, recording offset
 * and size in an entry; Read fetches that range and decodes it. Entries are only ever appended, so
 * the index Add returns stays valid as long as the store.
 */
#include "formats/PdfPageTextStore.h"

#include "platform/PreadFully.h"
#include "platform/PrivateTempFolder.h"
#include "platform/PwriteFully.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

// The smallest a word takes in the file: its text's length, its box and its line.
constexpr qint64 kMinWordBytes = 4 + 16 + 4;

// A file of the user's private temporary folder that has no name (it goes when it is closed, and
// with the process); -1 when none can be made.
int OpenUnnamedFile() {
    const QString folder = GetPrivateTempFolder();
    if (folder.isEmpty())
        return -1;
    const QByteArray native = QFile::encodeName(folder);
    // O_CLOEXEC keeps the descriptor out of programs this process starts, and 0600 limits the file
    // to the user.
    int fd = ::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without unnamed files: a named one, its name removed at once.
    QByteArray pattern = native + "/words-XXXXXX";
    // mkostemp puts the chosen name into pattern, which unlink then needs; the open descriptor
    // keeps the file alive.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.constData());
    return fd;
}

// Decode must read the same fields in the same order and widths.
QByteArray Encode(const OcrPageText& text) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint64(text.width) << qint64(text.height) << qint32(text.turn) << quint32(text.words.size());
    for (const OcrWord& word : text.words)
        out << word.text << qint32(word.box.x()) << qint32(word.box.y()) << qint32(word.box.width())
            << qint32(word.box.height()) << qint32(word.line);
    return bytes;
}

bool Decode(const QByteArray& bytes, OcrPageText& text) {
    QDataStream in(bytes);
    qint64 width = 0, height = 0;
    qint32 turn = 0;
    quint32 count = 0;
    in >> width >> height >> turn >> count;
    // Bounds count before the resize, so a damaged one cannot ask for huge memory: 100 bytes allow
    // at most 100 / 24 = 4 words.
    if (in.status() != QDataStream::Ok || count > quint64(bytes.size()) / kMinWordBytes)
        return false;
    OcrPageText read;
    read.width = width;
    read.height = height;
    read.turn = turn;
    read.words.resize(count);
    for (OcrWord& word : read.words) {
        qint32 x = 0, y = 0, w = 0, h = 0, line = 0;
        in >> word.text >> x >> y >> w >> h >> line;
        word.box = QRect(x, y, w, h);
        word.line = line;
    }
    // A stream error persists through later reads, so one test after the loop covers every word.
    // Bytes left over also mean a bad record, and text is then left untouched.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return false;
    text = std::move(read);
    return true;
}

} // namespace

CPdfPageTextStore::~CPdfPageTextStore() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CPdfPageTextStore::Write(const OcrPageText& text, Entry& entry) {
    // The file is tried for once; after a failure all later pages stay in memory.
    if (!m_fileTried) {
        m_fileTried = true;
        m_fd = OpenUnnamedFile();
    }
    if (m_fd < 0)
        return false;
    const QByteArray bytes = Encode(text);
    if (quint64(bytes.size()) > std::numeric_limits<uint32_t>::max() ||
        !PwriteFully(m_fd, m_end, bytes.constData(), size_t(bytes.size())))
        return false;
    // Entry and m_end change only after a full write, so the next record overwrites whatever a
    // failed one left.
    entry.offset = m_end;
    entry.size = uint32_t(bytes.size());
    m_end += uint64_t(bytes.size());
    return true;
}

size_t CPdfPageTextStore::Add(OcrPageText text) {
    Entry entry;
    entry.hasWords = !text.words.empty();
    // Write only reads text, so after a failure it is still whole and can be moved into the entry.
    if (!Write(text, entry))
        entry.held = std::make_unique<OcrPageText>(std::move(text));
    m_entries.push_back(std::move(entry));
    return m_entries.size() - 1;
}

bool CPdfPageTextStore::HasWords(size_t entry) const {
    return entry < m_entries.size() && m_entries[entry].hasWords;
}

bool CPdfPageTextStore::Read(size_t entry, OcrPageText& text) const {
    if (entry >= m_entries.size())
        return false;
    const Entry& e = m_entries[entry];
    // Copied, not moved, so an entry can be read again.
    if (e.held) {
        text = *e.held;
        return true;
    }
    // An entry without held words was written in full, so m_fd is open here; a short read counts
    // as failure.
    QByteArray bytes(qsizetype(e.size), Qt::Uninitialized);
    return PreadFully(m_fd, e.offset, bytes.data(), e.size) == ssize_t(e.size) && Decode(bytes, text);
}

size_t CPdfPageTextStore::HeldInMemory() const {
    size_t held = 0;
    for (const Entry& e : m_entries)
        held += e.held ? 1 : 0;
    return held;
}
