/*
 * Builds the XML job tickets as one string, element by element, and encodes it as UTF-8 at the
 * end. The job ticket and the test-chart ticket share the same helpers: small mappers turn numeric
 * settings into the ticket's words, and Element escapes each value and wraps it in its tag. Both
 * end with the additional elements, whose values come from an INI file through ReadIniValue.
 * Nothing is cached, so that file is read again for each ticket.
 */
#include "outputcore/JobTicket.h"

#include "base/AppPaths.h"
#include "outputcore/OutputQueue.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace {

// Element text: characters XML 1.0 does not allow are left out, the three characters that would
// end or open markup are escaped.
QString Escape(const QString& value) {
    // The disallowed characters go first, then the escaping runs once per remaining character, so
    // an ampersand it adds is not escaped again: "A&B<" becomes "A&amp;B&lt;".
    QString out;
    out.reserve(value.size());
    for (const QChar c : XmlAllowedText(value)) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

// The name goes into both tags unescaped, so it must be a valid XML element name in Latin-1. An
// empty value still gives an element, with no text in it.
QString Element(const char* name, const QString& value) {
    const QString tag = QString::fromLatin1(name);
    return u'<' + tag + u'>' + Escape(value) + QStringLiteral("</") + tag + QStringLiteral(">\n");
}

QString OnOff(int value) {
    return value != 0 ? QStringLiteral("On") : QStringLiteral("Off");
}

QString ColorMode(const hotFolderServerList& h) {
    switch (h.colorMode) {
    case 1:
        return QStringLiteral("Gray");
    case 2:
        return QStringLiteral("CMYK");
    default:
        return QStringLiteral("RGB");
    }
}

// Empty for CMYK, which has no intent element.
QString RenderIntent(const hotFolderServerList& h) {
    // Grey looks at colorModeBW alone; colorModeColor counts only for colour. Modes other than 1
    // and 2 count as colour here just as they do in ColorMode, so the two elements agree.
    if (h.colorMode == 1)
        return h.colorModeBW == 1 ? QStringLiteral("MonoLineArt") : QStringLiteral("Mono");
    if (h.colorMode == 2)
        return QString();
    static const char* const intents[] = {"Saturation", "Perceptual", "RelativeColorimetric", "CAD", "None"};
    // The range check guards the array access: 3 gives "CAD", while 5 or -1 falls through to
    // "RelativeColorimetric".
    if (h.colorModeColor >= 0 && h.colorModeColor <= 4)
        return QString::fromLatin1(intents[h.colorModeColor]);
    return QStringLiteral("RelativeColorimetric");
}

QString MediaType(int paperType) {
    static const char* const types[] = {"Bond",    "Coated",   "Glossy", "Tracing",
                                        "Film4GA", "Film4CAD", "RIPSW"};
    return QString::fromLatin1(paperType >= 0 && paperType <= 6 ? types[paperType] : types[0]);
}

// An empty result for any other mode tells BuildJobTicket to leave the element out.
QString StackMode(int stackerMode) {
    switch (stackerMode) {
    case 0:
        return QStringLiteral("UsePrinterSetting");
    case 1:
        return QStringLiteral("Bin1");
    case 2:
        return QStringLiteral("Bin2");
    default:
        return QString();
    }
}

QString Unquoted(QString value) {
    value = value.trimmed();
    // The size check keeps a lone quote character from counting as both ends of a pair. One pair
    // is removed at most, and blanks inside it stay.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

QString XmlAllowedText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Pairs must be recognised before the range test, which refuses each surrogate half on its
        // own. U+1F600 is stored as D83D DE00 and is kept whole, while a D83D at the end of the
        // text is dropped.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i]; // a pair: a character from U+10000 on
            continue;
        }
        const bool allowed =
            c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
        if (allowed)
            out += text[i];
    }
    return out;
}

QString ReadIniValue(const QString& text, const QString& section, const QString& key,
                     const QString& fallback) {
    bool inSection = false;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString t = line.trimmed();
        // A header line also ends the section before it; one without a closing bracket matches no
        // section. A section that appears twice is searched in both places.
        if (t.startsWith(u'[')) {
            const qsizetype end = t.indexOf(u']');
            inSection = end > 0 && t.mid(1, end - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection || t.startsWith(u';'))
            continue;
        const qsizetype eq = t.indexOf(u'=');
        // Skips lines without an equals sign and lines that begin with one, which have no key.
        if (eq <= 0 || t.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        // The first match wins, even when its value is empty; the fallback is for an absent key.
        // Quotes are removed before the cut, so they don't count towards the 255 characters.
        return Unquoted(t.mid(eq + 1)).left(255);
    }
    return fallback;
}

QString GetAdditionalTicketElements() {
    QString text;
    QFile f(QDir(GetUserDataFolder()).filePath(QStringLiteral("additional.ini")));
    // If the file cannot be opened the text stays empty, no key is found and every element gets
    // its default.
    if (f.open(QIODevice::ReadOnly))
        text = DecodeText(f.readAll());
    static const struct {
        const char* key;
        const char* fallback;
    } keys[] = {{"rotation", "Auto"},
                {"ignorepapermargins", "On"},
                {"justification", "Center"},
                {"ifoffline", "Wait"},
                {"ifmismatch", "Block"}};
    QString lines;
    for (const auto& k : keys)
        lines += Element(k.key, ReadIniValue(text, QStringLiteral("XML"), QString::fromLatin1(k.key),
                                             QString::fromLatin1(k.fallback)));
    return lines;
}

QByteArray BuildJobTicket(const ftpQueryList& job, const QString& mainFile) {
    const hotFolderServerList& h = job.hotFolder;
    QString t =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<qzjobinfo>\n");
    // The order of these calls is the order of the elements in the ticket.
    t += Element("mainfile", mainFile);
    t += Element("owner", job.OwnerName());
    t += Element("copies", QString::number(job.copies));
    if (h.isExternalCMS != 0)
        t += Element("name", FromFixed(h.iccfilename));
    t += Element("colormode", ColorMode(h));
    if (const QString intent = RenderIntent(h); !intent.isEmpty())
        t += Element("renderintent", intent);
    t += Element("mediatype", MediaType(h.paperType));
    t += Element("mediasource", QStringLiteral("Auto"));
    t += Element("economymode", OnOff(h.inkEconomy));
    if (const QString stack = StackMode(h.stackerMode); !stack.isEmpty())
        t += Element("finishstackmode", stack);
    if (job.collateLines != 0) {
        t += Element("collate", OnOff(h.collate));
        t += Element("reverse", OnOff(h.reverse));
    }
    t += GetAdditionalTicketElements();
    t += QStringLiteral("</qzjobinfo>");
    // Encoding comes last, on the whole text, to match the encoding named in the XML declaration.
    return t.toUtf8();
}

QByteArray BuildTestChartTicketText(const QString& mainFile, const QString& owner, int paperType) {
    QString t =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<qzjobinfo>\n");
    t += Element("mainfile", mainFile);
    t += Element("owner", owner);
    t += Element("copies", QStringLiteral("1"));
    t += Element("colormode", QStringLiteral("RGB"));
    t += Element("renderintent", QStringLiteral("RelativeColorimetric"));
    // The range is narrower than MediaType's own: index 6 would give "RIPSW" there but becomes
    // "Bond" here.
    t += Element("mediatype", MediaType(paperType >= 0 && paperType <= 5 ? paperType : 0));
    t += Element("mediasource", QStringLiteral("Auto"));
    t += GetAdditionalTicketElements();
    t += QStringLiteral("</qzjobinfo>\n");
    // Runs after everything is appended, because Element and the additional elements end their
    // lines with a bare line feed.
    t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return t.toUtf8();
}

QString GetTicketOwnerName() {
    const COutputQueue* queue = OutputQueue();
    // Without a queue the name is empty, and a ticket built with it still has an owner element,
    // just without text.
    return queue ? queue->TicketOwnerName() : QString();
}
