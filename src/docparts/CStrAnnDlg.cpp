/*
 * Edits a copy of a text-stamp record, m_rec, through a dialog. The constructor decodes the stored
 * bytes, builds the controls, fills them from the record and only then connects the signals.
 * Corner, date form, font and the three line switches go into m_rec as soon as they change,
 * whereas the fixed text and the offsets are collected in accept. Run wraps the whole round trip
 * for callers that hold a record.
 */
#include "docparts/CStrAnnDlg.h"

#include "controls/CByteLengthValidator.h"
#include "platform/TextCodec.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

namespace {

constexpr int kCornerIds[4] = {1110, 1111, 1112, 1113};
constexpr int kDateIds[4] = {1013, 1014, 1015, 1016};
constexpr int kFirstCornerBitmap = 333;

// The chooser lives in a function-local static, so it exists by the first use whatever the order
// of start-up. While it is empty, OnChooseFont falls back to ChooseWithDialog.
CStrAnnDlg::FontChooser& Chooser() {
    static CStrAnnDlg::FontChooser chooser;
    return chooser;
}

// The font is written only when the user confirms; on cancel the caller's font stays untouched and
// false is returned.
bool ChooseWithDialog(QWidget* parent, QFont& font) {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, font, parent, QString(), QFontDialog::DontUseNativeDialog);
    if (ok)
        font = chosen;
    return ok;
}

// The object name is what Control looks up by id, so a control created without this helper cannot
// be found that way.
template <typename T> T* Named(T* widget, int id) {
    widget->setObjectName(QStringLiteral("ctl%1").arg(id));
    return widget;
}

// A text written whole into a fixed array: the bytes after it are zero.
template <size_t N> void StoreText(char (&dest)[N], const QString& text) {
    // Clearing first keeps the tail of a longer earlier text out of the record, whose bytes are
    // stored as a whole.
    std::memset(dest, 0, N);
    CopyToFixed(dest, text);
}

// The validator admits digits only, so typed offsets lie between 0 and 9999. An empty edit is
// allowed too and is read as 0 in accept.
QLineEdit* DigitsEdit(QWidget* parent, int id) {
    auto* edit = Named(new QLineEdit(parent), id);
    edit->setMaxLength(4);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), edit));
    return edit;
}

} // namespace

void CStrAnnDlg::SetFontChooser(FontChooser chooser) {
    Chooser() = std::move(chooser);
}

// Walks the text one code point at a time and stops at whichever limit comes first, characters or
// UTF-8 bytes. With room for 63 bytes, 21 kana of 3 bytes each fit exactly, and a 22nd would need
// 66.
QString CStrAnnDlg::FitStampText(const QString& text) {
    int chars = 0;
    int bytes = 0;
    qsizetype end = 0;
    while (end < text.size() && chars < kMaxTextChars) {
        // A surrogate pair is two QChars but one character. Taking both together keeps the cut
        // from falling between them and counts the pair's true UTF-8 size of 4 bytes.
        const bool pair =
            text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const int size = int(text.mid(end, units).toUtf8().size());
        if (bytes + size > kMaxTextBytes)
            break;
        bytes += size;
        ++chars;
        end += units;
    }
    return text.left(end);
}

int CStrAnnDlg::ClampFontSize(int points) {
    if (points < 10)
        return 10;
    if (points > 1000)
        return 999;
    return points;
}

CStrAnnDlg::CStrAnnDlg(const QByteArray& record, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_%1").arg(kTemplateId));
    setWindowTitle(QStringLiteral("文字入れ設定"));
    // A record that cannot be decoded is replaced by the defaults, so the controls below have a
    // filled record to work from.
    if (!StringPatternRecFromBytes(record, m_rec))
        InitStringPatternRec(m_rec);

    // Corner and offsets.
    auto* cornerBox = new QGroupBox(QStringLiteral("位置"), this);
    m_corners = new QButtonGroup(this);
    const char* cornerNames[4] = {"左上", "右上", "左下", "右下"};
    auto* cornerGrid = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        auto* radio = Named(new QRadioButton(QString::fromUtf8(cornerNames[i]), cornerBox), kCornerIds[i]);
        m_corners->addButton(radio, i);
        cornerGrid->addWidget(radio, i / 2, i % 2);
    }
    m_picture = Named(new QLabel(cornerBox), 1021);
    m_offsetX = DigitsEdit(cornerBox, 1020);
    m_offsetY = DigitsEdit(cornerBox, 1006);
    auto* offsets = new QHBoxLayout;
    offsets->addWidget(new QLabel(QStringLiteral("横："), cornerBox));
    offsets->addWidget(m_offsetX);
    offsets->addWidget(new QLabel(QStringLiteral("縦："), cornerBox));
    offsets->addWidget(m_offsetY);
    auto* cornerLayout = new QVBoxLayout(cornerBox);
    auto* cornerTop = new QHBoxLayout;
    cornerTop->addLayout(cornerGrid);
    cornerTop->addWidget(m_picture);
    cornerLayout->addLayout(cornerTop);
    cornerLayout->addLayout(offsets);

    // The three lines.
    m_withText = Named(new QCheckBox(QStringLiteral("文字を入れる"), this), 1022);
    m_text = Named(new QLineEdit(this), 1011);
    m_text->setMaxLength(kMaxTextChars);
    // Typing past the record's text field is refused with a word beside the edit.
    CByteLengthValidator::Apply(m_text, kMaxTextBytes);
    m_withDate = Named(new QCheckBox(QStringLiteral("日付を入れる"), this), 1012);
    m_dateForms = new QButtonGroup(this);
    const char* dateNames[4] = {"yyyy/mm/dd hh:MM", "dd/mm/yyyy hh:MM", "mm/dd/yyyy hh:MM", "年月日　時分"};
    auto* dates = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        auto* radio = Named(new QRadioButton(QString::fromUtf8(dateNames[i]), this), kDateIds[i]);
        m_dateForms->addButton(radio, i);
        dates->addWidget(radio, i / 2, i % 2);
    }
    m_withFileName = Named(new QCheckBox(QStringLiteral("ファイル名を入れる"), this), 1017);

    // Font.
    auto* fontButton = Named(new QPushButton(QStringLiteral("フォント指定"), this), 1019);
    m_fontShown = Named(new QLineEdit(this), 1018);
    m_fontShown->setReadOnly(true);
    auto* fontRow = new QHBoxLayout;
    fontRow->addWidget(fontButton);
    fontRow->addWidget(m_fontShown, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CStrAnnDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CStrAnnDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cornerBox);
    layout->addWidget(m_withText);
    layout->addWidget(m_text);
    layout->addWidget(m_withDate);
    layout->addLayout(dates);
    layout->addWidget(m_withFileName);
    layout->addLayout(fontRow);
    layout->addWidget(buttons);

    // Must come after every control exists, m_ok included, and before the connections below. That
    // way setting the checks from the record does not run the handlers that write to the record.
    FillFromRecord();

    // idClicked reports clicks by the user, not setChecked calls, which is why FillFromRecord
    // calls OnCorner itself.
    connect(m_corners, &QButtonGroup::idClicked, this, &CStrAnnDlg::OnCorner);
    connect(m_withText, &QCheckBox::toggled, this, [this](bool on) {
        m_rec.fixedTextOn = on ? 1 : 0;
        m_text->setEnabled(on);
        UpdateOk();
    });
    connect(m_withDate, &QCheckBox::toggled, this, [this](bool on) {
        m_rec.dateTimeOn = on ? 1 : 0;
        for (QAbstractButton* b : m_dateForms->buttons())
            b->setEnabled(on);
        UpdateOk();
    });
    connect(m_dateForms, &QButtonGroup::idClicked, this, [this](int form) { m_rec.dateForm = form; });
    connect(m_withFileName, &QCheckBox::toggled, this, [this](bool on) {
        m_rec.fileNameOn = on ? 1 : 0;
        UpdateOk();
    });
    connect(m_text, &QLineEdit::textEdited, this, &CStrAnnDlg::OnTextEdited);
    connect(fontButton, &QPushButton::clicked, this, &CStrAnnDlg::OnChooseFont);

    // OK follows the three checks while the dialog is open.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timer%1").arg(kOkTimer));
    connect(m_timer, &QTimer::timeout, this, &CStrAnnDlg::UpdateOk);
    m_timer->start(100);
}

void CStrAnnDlg::FillFromRecord() {
    // A corner outside 0 to 3 falls back to the top left one. OnCorner then writes that value into
    // the record, so the picture, the radio and the record agree.
    const int corner = m_rec.corner >= 0 && m_rec.corner < 4 ? m_rec.corner : 0;
    m_corners->button(corner)->setChecked(true);
    OnCorner(corner);
    m_offsetX->setText(QString::number(m_rec.offsetXMm));
    m_offsetY->setText(QString::number(m_rec.offsetYMm));
    m_text->setText(FitStampText(FromFixed(m_rec.fixedText)));
    m_withText->setChecked(m_rec.fixedTextOn == 1);
    // Enabled states are set by hand here because the toggled handlers are not connected yet, and
    // toggled would not fire anyway for a check that keeps its state.
    m_text->setEnabled(m_rec.fixedTextOn == 1);
    m_withDate->setChecked(m_rec.dateTimeOn == 1);
    // A date form without a matching radio yields null; no radio is checked then, and the record
    // keeps its value until one is clicked.
    if (QAbstractButton* form = m_dateForms->button(m_rec.dateForm))
        form->setChecked(true);
    for (QAbstractButton* b : m_dateForms->buttons())
        b->setEnabled(m_rec.dateTimeOn == 1);
    m_withFileName->setChecked(m_rec.fileNameOn == 1);
    ShowFont();
    UpdateOk();
}

void CStrAnnDlg::OnCorner(int position) {
    m_rec.corner = position;
    // The four pictures are numbered in the same order as the corner ids, so position 2, bottom
    // left, loads 335.png.
    m_picture->setPixmap(QPixmap(QStringLiteral(":/bitmaps/%1.png").arg(kFirstCornerBitmap + position)));
}

// Also catches pasted text. Calling setText here does not recurse, because textEdited is emitted
// for user edits only.
void CStrAnnDlg::OnTextEdited(const QString& text) {
    const QString fitted = FitStampText(text);
    if (fitted != text) {
        // setText moves the cursor to the end, so its position is taken first and limited to the
        // shortened text.
        const int cursor = int(qMin<qsizetype>(m_text->cursorPosition(), fitted.size()));
        m_text->setText(fitted);
        m_text->setCursorPosition(cursor);
    }
}

void CStrAnnDlg::ShowFont() {
    // %s expects UTF-8 in QString::asprintf, and the temporary byte array lives until the call has
    // returned. Despite its name, sizePercent is used as a point size in this dialog.
    m_fontShown->setText(
        QString::asprintf("%s : %d", FromFixed(m_rec.fontName).toUtf8().constData(), m_rec.sizePercent));
}

void CStrAnnDlg::OnChooseFont() {
    QFont font(FromFixed(m_rec.fontName));
    // Qt refuses point sizes of zero or less, hence the lower bound of 1 for whatever the record
    // holds.
    font.setPointSize(qMax(1, m_rec.sizePercent));
    font.setWeight(QFont::Normal);
    const FontChooser& chooser = Chooser();
    if (!(chooser ? chooser(this, font) : ChooseWithDialog(this, font)))
        return;
    int points = font.pointSize();
    // pointSize returns -1 for a font set in pixels. At 96 dots per inch, 32 pixels become 32 * 72
    // / 96 = 24 points.
    if (points < 0) // a font given in pixels: its size in points on this screen
        points = qRound(font.pixelSize() * 72.0 / qMax(1, logicalDpiY()));
    // Only the family and the size are kept; weight, slant and other choices made in the font
    // dialog have no effect on the record.
    StoreText(m_rec.fontName, font.family()); // cut at a character boundary when it is too long
    m_rec.sizePercent = ClampFontSize(points);
    ShowFont();
}

bool CStrAnnDlg::AnyLineOn() const {
    return m_withText->isChecked() || m_withDate->isChecked() || m_withFileName->isChecked();
}

void CStrAnnDlg::UpdateOk() {
    m_ok->setEnabled(AnyLineOn());
}

void CStrAnnDlg::accept() {
    // The text is fitted again before storing, so the limits hold however it got into the edit.
    // These three fields are updated even when the check below keeps the dialog open.
    StoreText(m_rec.fixedText, FitStampText(m_text->text()));
    m_rec.offsetXMm = m_offsetX->text().toInt();
    m_rec.offsetYMm = m_offsetY->text().toInt();
    if (!AnyLineOn())
        return;
    QDialog::accept();
}

// The text and offsets are current only after accept has run; before that they still hold the
// values from the opening record.
QByteArray CStrAnnDlg::RecordBytes() const {
    return StringPatternRecToBytes(m_rec);
}

// The caller's record is left alone on Cancel. After OK the result also depends on the bytes being
// decoded successfully, so true means the record was taken over.
bool CStrAnnDlg::Run(QWidget* parent, StringPatternRec& record) {
    CStrAnnDlg dialog(StringPatternRecToBytes(record), parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return StringPatternRecFromBytes(dialog.RecordBytes(), record);
}
