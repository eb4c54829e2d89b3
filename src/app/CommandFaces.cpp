/*
 * Turns a command id into the icon, shortcut keys and access letter its menu entry or button
 * shows. CommandIcon looks the id up in one static table and tries a toolbar image first, then a
 * themed icon, then a face drawn here. Theme lookups depend on the search paths and fallback
 * theme, so both icon functions run InstallIconTheme before anything else. Hatch and stamp images
 * come from a second table, keyed by image index instead of command id.
 */
#include "app/CommandFaces.h"

#include "app/AppCommands.h"
#include "app/MainFrame.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

#include <iterator>

namespace {

using K = QKeySequence::StandardKey;
constexpr K kNone = QKeySequence::UnknownKey;

// Standard toolbar, image-editing toolbar, the menus' own commands, then the entries of the
// toolbar's menu buttons.
const CommandFace kFaces[] = {
    {ID_FILE_NEW, "scanner", nullptr, 'N', QKeySequence::New},
    {ID_FILE_NEW_CMS, "document-new", nullptr, 'K', kNone},
    {ID_FILE_OPEN, "document-open", nullptr, 'O', QKeySequence::Open},
    {ID_FILE_CLOSE, "window-close", nullptr, 'C', kNone},
    {ID_FILE_SAVE, "document-save", nullptr, 'S', QKeySequence::Save},
    {ID_FILE_SAVE_AS, "document-save-as", nullptr, 'A', QKeySequence::SaveAs},
    {ID_FILE_PRINT, "document-print", nullptr, 'P', QKeySequence::Print},
    {ID_FILE_PRINT_SETUP, "document-page-setup", nullptr, 'R', kNone},
    {ID_LPR_SETTINGS, "printer-network", nullptr, 'L', kNone},
    {ID_PJSHEET_SETTINGS, "printer", nullptr, 'J', kNone},
    {ID_CMS_SETTINGS, "preferences-desktop-theme", nullptr, 'M', kNone},
    {ID_APP_EXIT, "application-exit", nullptr, 'X', QKeySequence::Quit},
    {ID_EDIT_UNDO, "edit-undo", nullptr, 'U', QKeySequence::Undo},
    {ID_EDIT_CUT, "edit-cut", nullptr, 'T', QKeySequence::Cut},
    {ID_EDIT_COPY, "edit-copy", nullptr, 'C', QKeySequence::Copy},
    {ID_EDIT_PASTE, "edit-paste", nullptr, 'P', QKeySequence::Paste},
    {ID_SCANNER_INFO, "dialog-information", nullptr, 'I', kNone},
    {ID_ENV_SETTINGS, "preferences-system", nullptr, 'E', kNone},
    {ID_STDSIZE_CORRECTION, "view-fullscreen", nullptr, 'S', kNone},
    {ID_FILENAME_TOOL, "edit-find-replace", nullptr, 'F', kNone},
    {ID_CSV_LINK, "x-office-spreadsheet", nullptr, 'L', kNone},
    {ID_CSV_WIZARD, "text-csv", nullptr, 'W', kNone},
    {ID_COLOR_PROFILES, "applications-graphics", nullptr, 'P', kNone},
    {ID_CALIBRATION, "applications-engineering", nullptr, 'C', kNone},
    {ID_WINDOW_MANAGER, "preferences-system-windows", nullptr, 'M', kNone},
    {ID_CUSTOMIZE_TOOLBARS, "preferences-desktop", nullptr, 'C', kNone},
    {ID_APP_ABOUT, "help-about", nullptr, 'A', kNone},
    // Image-editing toolbar.
    {32200, "input-mouse", nullptr, 0, kNone},
    {32201, "edit-select-all", nullptr, 0, kNone},
    {32202, nullptr, "自由", 0, kNone},
    {32203, "zoom-in", nullptr, 0, kNone},
    {32204, "zoom-out", nullptr, 0, kNone},
    {32206, "go-first", nullptr, 0, kNone},
    {32207, "go-previous", nullptr, 0, kNone},
    {32209, "go-next", nullptr, 0, kNone},
    {32210, "go-last", nullptr, 0, kNone},
    {32300, "object-rotate-left", nullptr, 0, kNone},
    {32301, "object-rotate-right", nullptr, 0, kNone},
    {32302, nullptr, "180", 0, kNone},
    {32303, nullptr, "自動", 0, kNone},
    {32304, nullptr, "手動", 0, kNone},
    {32305, "edit-clear", nullptr, 0, kNone},
    {ID_HATCHING, nullptr, "網", 0, kNone},
    {ID_TEXT_STAMP, "insert-text", nullptr, 0, kNone},
    {32310, "image-x-generic", nullptr, 0, kNone},
    // Entries of the hatching and text-stamp menu buttons: they show the toolbar image of their
    // pattern or colour.
    {32835, nullptr, nullptr, '1', kNone, 37},
    {32836, nullptr, nullptr, '2', kNone, 38},
    {32837, nullptr, nullptr, '3', kNone, 39},
    {32838, nullptr, nullptr, '4', kNone, 40},
    {32839, nullptr, nullptr, '5', kNone, 41},
    {32840, nullptr, nullptr, '6', kNone, 42},
    {32841, nullptr, nullptr, 'B', kNone, 43},
    {32843, nullptr, nullptr, 'R', kNone, 44},
    {32845, nullptr, nullptr, 'W', kNone, 45},
    {32870, "edit-select-all", nullptr, 'A', kNone},
    {32827, "preferences-desktop-font", nullptr, 'S', kNone},
};

// The toolbar images of the hatch patterns and stamp colours.
struct ToolbarImageFace {
    int index;
    const char* iconName; // null: drawn
    // Qt::NoBrush marks a stamp image; another pattern makes the row a hatch image.
    Qt::BrushStyle pattern;
    // Laid out as 0xAARRGGBB. The alpha byte must be FF, because QColor::fromRgba keeps it and a
    // zero there would draw nothing visible.
    QRgb colour;
};
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kRed = 0xFFE00000;
constexpr QRgb kGrey = 0xFF909090;
const ToolbarImageFace kToolbarImages[] = {
    {37, nullptr, Qt::BDiagPattern, kBlack},  {38, nullptr, Qt::VerPattern, kBlack},
    {39, nullptr, Qt::HorPattern, kBlack},    {40, nullptr, Qt::BDiagPattern, kRed},
    {41, nullptr, Qt::VerPattern, kRed},      {42, nullptr, Qt::HorPattern, kRed},
    {43, "insert-text", Qt::NoBrush, kBlack}, {44, "insert-text", Qt::NoBrush, kRed},
    {45, "insert-text", Qt::NoBrush, kGrey},
};

// A small drawn button face: the label in a framed square.
QIcon DrawnFace(const QString& label) {
    QPixmap pm(24, 24);
    // A new pixmap has undefined content, so it is cleared before painting; the corners outside
    // the frame stay transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x40, 0x50, 0x70));
    p.setBrush(QColor(0xE8, 0xEE, 0xF8));
    // With antialiasing, a one-pixel pen centred on 1.5 covers exactly the pixel from 1 to 2,
    // which keeps the straight edges sharp.
    p.drawRoundedRect(QRectF(1.5, 1.5, 21, 21), 3, 3);
    QFont f = p.font();
    // Longer labels get the small size to fit the frame: "180" and "自動" are drawn at 9 pixels, "網"
    // at 13.
    f.setPixelSize(label.size() > 1 ? 9 : 13);
    p.setFont(f);
    p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, label);
    return QIcon(pm);
}

// A drawn hatch face: the framed square filled with the pattern in its colour.
QIcon DrawnPattern(Qt::BrushStyle pattern, const QColor& colour) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(0x40, 0x50, 0x70));
    p.setBrush(Qt::white);
    p.drawRect(QRect(1, 1, 21, 21));
    // A pattern brush paints only its lines, so the white laid down before shows between them. The
    // fill starts at 3 and ends before 21, leaving a white margin inside the frame.
    p.fillRect(QRect(3, 3, 18, 18), QBrush(colour, pattern));
    return QIcon(pm);
}

// A stamp face: the theme's text icon with a bar of the stamp colour along its foot, or, without
// one, a drawn "A" in that colour.
QIcon StampFace(const QIcon& themed, const QColor& colour) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    if (!themed.isNull()) {
        p.drawPixmap(0, 0, themed.pixmap(QSize(24, 24)));
    } else {
        p.setPen(QColor(0x40, 0x50, 0x70));
        p.setBrush(QColor(0xE8, 0xEE, 0xF8));
        p.drawRect(QRect(1, 1, 21, 21));
        QFont f = p.font();
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.setPen(colour);
        // The text box stops at 19, where the colour bar begins, so the letter is centred in the
        // space above it.
        p.drawText(QRect(0, 0, 24, 19), Qt::AlignCenter, QStringLiteral("A"));
    }
    // Painted last so that it lies over the foot of the icon or the frame, on rows 19 to 22.
    p.fillRect(QRect(2, 19, 20, 4), colour);
    return QIcon(pm);
}

} // namespace

QIcon ToolbarImageIcon(int index) {
    InstallIconTheme();
    for (const ToolbarImageFace& face : kToolbarImages) {
        if (face.index != index)
            continue;
        const QColor colour = QColor::fromRgba(face.colour);
        // Index 40 takes this way and gives red diagonal lines; index 44 goes on to the stamp face
        // with a red bar.
        if (face.pattern != Qt::NoBrush)
            return DrawnPattern(face.pattern, colour);
        // A null icon, from a row without a name or a theme without that icon, makes StampFace
        // draw its own letter.
        return StampFace(face.iconName ? QIcon::fromTheme(QString::fromLatin1(face.iconName)) : QIcon(),
                         colour);
    }
    return QIcon();
}

const CommandFace* CommandFaces(int* count) {
    // A caller that doesn't need the number of rows may pass null.
    if (count)
        *count = int(std::size(kFaces));
    return kFaces;
}

QList<QKeySequence> CommandShortcuts(QKeySequence::StandardKey key) {
    QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    // Only Quit gets a substitute; other keys without a binding, UnknownKey among them, give an
    // empty list.
    if (keys.isEmpty() && key == QKeySequence::Quit)
        keys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    return keys;
}

const CommandFace* FindCommandFace(int id) {
    for (const CommandFace& f : kFaces)
        if (f.id == id)
            return &f;
    // Null is an ordinary result for an id without a row, and CommandIcon then works from the
    // fallback text. A pointer that is returned refers to the static table, so it stays valid for
    // the whole run and must not be deleted.
    return nullptr;
}

void InstallIconTheme() {
    // The XDG data folders, then the system's own folders, where the theme package installs
    // itself even when XDG_DATA_DIRS names other folders.
    QStringList paths = QIcon::themeSearchPaths();
    // Returns each "icons" folder found in the data locations, not just the first, in order of
    // priority.
    QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                    QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    folders << QStringLiteral("/usr/local/share/icons") << QStringLiteral("/usr/share/icons");
    // New folders go behind the paths already set, so those keep precedence. The check against the
    // growing list also drops a folder named twice, as when /usr/share/icons comes from XDG as
    // well.
    for (const QString& dir : folders)
        if (!paths.contains(dir) && QDir(dir).exists())
            paths.append(dir);
    // This function runs for each icon requested, so the setters here are called only when a value
    // really differs; a repeated call then leaves the theme settings alone.
    if (paths != QIcon::themeSearchPaths())
        QIcon::setThemeSearchPaths(paths);
    const QString fallback = QString::fromLatin1(kFallbackIconTheme);
    if (QIcon::fallbackThemeName() != fallback)
        QIcon::setFallbackThemeName(fallback);
    // "hicolor" is the base every theme falls back to, never a desktop's choice.
    const QString theme = QIcon::themeName();
    // A theme chosen by the desktop is kept, and the program's theme then serves only for icons
    // that one lacks.
    if (theme.isEmpty() || theme == QLatin1String("hicolor"))
        QIcon::setThemeName(fallback);
    // The program's own icon, shown by its windows and documents.
    if (QGuiApplication::windowIcon().isNull()) {
        // Must follow the theme setup above, since the lookup uses the paths and names set there.
        const QIcon program = QIcon::fromTheme(QString::fromLatin1(kProgramIconName));
        QGuiApplication::setWindowIcon(program.isNull() ? DrawnFace(QStringLiteral("V")) : program);
    }
}

QIcon CommandIcon(int id, const QString& fallbackText) {
    InstallIconTheme();
    const CommandFace* face = FindCommandFace(id);
    // Zero means no toolbar image. Command 32835 carries 37 and gets the black diagonal hatch, the
    // same picture ToolbarImageIcon gives for that index.
    if (face && face->toolbarImage)
        return ToolbarImageIcon(face->toolbarImage);
    if (face && face->iconName) {
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(face->iconName));
        // A name that no installed theme knows gives a null icon, and control falls through to the
        // drawn face.
        if (!themed.isNull())
            return themed;
    }
    // The table's label wins over the caller's text: 32202 shows "自由" whatever is passed. A
    // command without a label or a row shows the first character of the text.
    const QString label =
        face && face->drawnLabel ? QString::fromUtf8(face->drawnLabel) : fallbackText.left(1);
    // With no label and no text there is nothing to draw, so the caller gets a null icon instead
    // of an empty frame.
    return label.isEmpty() ? QIcon() : DrawnFace(label);
}

QString WithAccessKey(const QString& text, char accessKey) {
    if (!accessKey)
        return text;
    // Looks for a "&" that marks a letter. Each "&&" is a literal ampersand and is stepped over as
    // a pair: in "A && B" the search finds index 2, resumes at 4 and finds no more, so the letter
    // is still added. A lone "&" at the very end marks nothing and ends the loop.
    for (qsizetype i = text.indexOf(u'&'); i >= 0 && i + 1 < text.size(); i = text.indexOf(u'&', i + 2))
        if (text.at(i + 1) != u'&')
            return text;
    // An ellipsis stays at the end: "開く(&O)...".
    QString base = text;
    QString tail;
    if (base.endsWith(QLatin1String("..."))) {
        base.chop(3);
        tail = QStringLiteral("...");
    }
    // The three arguments are filled in by one call, so a "%2" inside the menu text itself is not
    // taken for a placeholder, as it would be with chained calls.
    return QStringLiteral("%1(&%2)%3").arg(base, QChar::fromLatin1(accessKey), tail);
}
