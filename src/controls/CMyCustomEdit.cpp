/*
 * Filters what the user enters by kind, keeps the text within its bounds and passes the number on
 * to the bound variable and paired controls. A key press is checked by AcceptsChar and
 * RoomForTyping, goes to QLineEdit, and then AfterCharacter commits what can be committed in
 * mid-typing. Losing the focus completes the rest through focusOutEvent. The text itself is the
 * only store of the value: the getters and commit steps parse it again with ReadLong or
 * ReadDouble.
 */
#include "controls/CMyCustomEdit.h"

#include "controls/CMySliderCtrl.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace {
QString FormatDecimal(double v, int decimals) {
    return QString::asprintf("%.*f", decimals, v);
}
} // namespace

CMyCustomEdit::CMyCustomEdit(QWidget* parent) : QLineEdit(parent) {
    setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
    // Text comes in only through the keyboard, where the filter of the kind sees it.
    setAcceptDrops(false);
}

// A limit of 0 or less means no limit. With a limit of 10, 8 characters present and 3 of them
// selected, 5 more fit. Text set by the program may exceed the limit, hence the floor of 0.
int CMyCustomEdit::RoomForTyping() const {
    if (m_maxChars <= 0)
        return std::numeric_limits<int>::max();
    return qMax(0, m_maxChars - int(text().size() - selectedText().size()));
}

// Reads leading digits and ignores the rest: "12abc" gives 12, while "abc" or an empty text gives
// 0. Results stay in the int range, so callers can cast them to int without loss.
long CMyCustomEdit::ReadLong(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok);
    if (!ok) // out of range: saturate as strtol does
        return m.captured(1).startsWith(u'-') ? std::numeric_limits<int>::min()
                                              : std::numeric_limits<int>::max();
    return long(
        qBound(qlonglong(std::numeric_limits<int>::min()), v, qlonglong(std::numeric_limits<int>::max())));
}

double CMyCustomEdit::ReadDouble(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0.0;
    return m.captured(1).toDouble();
}

// Judges one character without regard to its position, so "1-2" passes for an integer and is later
// read as 1.
bool CMyCustomEdit::AcceptsChar(int kind, QChar c) {
    const bool digit = c >= u'0' && c <= u'9';
    const bool backspace = c == QChar(8);
    switch (kind) {
    case KindInteger:
        return digit || backspace || c == u'-';
    case KindUnsignedDecimal:
        return digit || backspace || c == u'.';
    case KindSignedDecimal:
        return digit || backspace || c == u'-' || c == u'.';
    default:
        return true;
    }
}

// The returned value is the number before clamping, while the text holds the clamped one: "300" in
// 0 to 255 gives value 300 and text "255".
CMyCustomEdit::IntClamp CMyCustomEdit::ClampIntString(const QString& text, int minimum, int maximum) {
    IntClamp r;
    r.value = ReadLong(text);
    long v = r.value;
    if (v > maximum)
        v = maximum;
    else if (v < minimum)
        v = minimum;
    r.text = QString::number(v);
    return r;
}

// Clamps first and formats afterwards: "2.567" in 0 to 10 with two decimals becomes "2.57". Text
// without a leading number counts as 0 and is then clamped.
QString CMyCustomEdit::ClampDecimalString(const QString& text, double minimum, double maximum, int decimals) {
    double v = ReadDouble(text);
    if (v > maximum)
        v = maximum;
    if (v < minimum)
        v = minimum;
    return FormatDecimal(v, decimals);
}

QString CMyCustomEdit::NormalizeIpString(const QString& text) {
    const QString t = text.left(256);
    const QStringList parts = t.split(u'.');
    if (parts.size() != 4)
        return QStringLiteral("0.0.0.0");
    QStringList out;
    for (const QString& p : parts) {
        long v = ReadLong(p);
        if (v > 254)
            v = 254;
        out << QString::number(v);
    }
    return out.join(u'.');
}

void CMyCustomEdit::SetIntRange(int checkValue, int maxChars, int maximum, int minimum) {
    m_checkValue = checkValue;
    m_maxInt = maximum;
    m_minInt = minimum;
    // The span is subtracted as doubles because the int difference could overflow for very wide
    // bounds.
    Configure(KindInteger, maxChars, minimum, maximum, double(maximum) - double(minimum));
}

void CMyCustomEdit::SetDecimalRange(double minimum, double maximum, double, int decimals, int kind,
                                    int maxChars) {
    m_minDecimal = minimum;
    m_maxDecimal = maximum;
    m_decimals = decimals;
    // Paired controls work in whole numbers: bounds 0.5 to 9.9 reach them as 0 to 9, while the
    // span stays 9.4.
    Configure(kind, maxChars, int(minimum), int(maximum), maximum - minimum);
}

void CMyCustomEdit::Configure(int kind, int maxChars, int minimum, int maximum, double span) {
    m_kind = kind;
    // The limit holds for what the user types or pastes; texts the field sets itself (a value
    // given by the owner, the tidied text) are shown whole, so an out-of-range value is clamped
    // from its full text rather than from a cut one.
    m_maxChars = maxChars;
    // The range reaches only controls that are already paired when this runs.
    if (m_spin)
        m_spin->setRange(minimum, maximum);
    if (m_slider)
        m_slider->SetRangeWithTicks(minimum, maximum, span);
}

void CMyCustomEdit::SetSlider(CMySliderCtrl* slider) {
    m_slider = slider;
    if (slider)
        slider->SetEdit(this);
}

// The spin control receives the low 16 bits as a signed number, so 40000 arrives as -25536 before
// the control applies its own range. The slider receives the full value.
void CMyCustomEdit::SetPairedPositions(long value, bool slider) {
    if (m_spin)
        m_spin->setValue(qint16(value & 0xFFFF));
    if (slider && m_slider)
        m_slider->setValue(int(value));
}

// sendEvent delivers at once, so handlers watching these releases run before the setter that
// called this returns.
void CMyCustomEdit::SendValueKeys() {
    // Owners that watch key releases of the field learn of the new value this way.
    QKeyEvent down(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(this, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(this, &up);
}

// Does not write the bound variable; that happens in CommitInt. The paired controls get the value
// as given and bound it to their own range.
void CMyCustomEdit::SetIntValue(int value) {
    setText(QString::number(value));
    ClampIntText();
    SetPairedPositions(value, true);
    SendValueKeys();
}

void CMyCustomEdit::SetDecimalValue(double value) {
    // The conversion drops the fraction, so 2.9 puts the paired controls at 2.
    SetPairedPositions(long(value), true);
    setText(FormatDecimal(value, m_decimals));
    ClampDecimalText();
    SendValueKeys();
}

int CMyCustomEdit::GetIntValue() const {
    return int(ReadLong(text()));
}

double CMyCustomEdit::GetDecimalValue() const {
    return ReadDouble(text());
}

// setText moves the cursor to the end and clears the selection and undo history, so it is skipped
// when nothing would change.
void CMyCustomEdit::SetTextIfChanged(const QString& t) {
    if (t != text())
        setText(t);
}

void CMyCustomEdit::ClampIntText() {
    const IntClamp r = ClampIntString(text(), m_minInt, m_maxInt);
    SetTextIfChanged(r.text);
    // Compares the number read before clamping, not the one now shown.
    if (m_checkBox)
        m_checkBox->setChecked(r.value == m_checkValue);
}

void CMyCustomEdit::ClampDecimalText() {
    SetTextIfChanged(ClampDecimalString(text(), m_minDecimal, m_maxDecimal, m_decimals));
}

void CMyCustomEdit::NormalizeIpText() {
    SetTextIfChanged(NormalizeIpString(text()));
}

// The text is read again after clamping, so the variable and paired controls receive the clamped
// number.
void CMyCustomEdit::CommitInt() {
    ClampIntText();
    if (m_boundInt)
        *m_boundInt = int(ReadLong(text()));
    SetPairedPositions(ReadLong(text()), true);
}

void CMyCustomEdit::StoreDecimal() {
    if (m_boundDecimal)
        *m_boundDecimal = ReadDouble(text());
}

// Integers are clamped after each edit: clearing a field with range 1 to 10 reads as 0 and shows
// 1. Decimals are only stored, since reformatting would turn a half-typed "1." into "1.00". With
// validation off nothing happens here, but focusOutEvent still commits.
void CMyCustomEdit::AfterCharacter() {
    if (!m_validation)
        return;
    switch (m_kind) {
    case KindInteger:
        CommitInt();
        end(false);
        break;
    case KindUnsignedDecimal:
    case KindSignedDecimal:
        StoreDecimal();
        break;
    default:
        if (m_maxChars > 0 && text().size() >= m_maxChars) {
            NormalizeIpText();
            end(false);
            SetPairedPositions(ReadLong(text()), true);
        }
        break;
    }
}

void CMyCustomEdit::keyPressEvent(QKeyEvent* event) {
    const bool filtered = m_kind >= KindInteger && m_kind <= KindSignedDecimal;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!filtered)
            AfterCharacter();
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (filtered && event->matches(QKeySequence::Paste)) {
        // Pasted text goes through the same filter as typed characters.
        QString clean;
        for (QChar c : QApplication::clipboard()->text())
            if (AcceptsChar(m_kind, c) && c != QChar(8))
                clean += c;
        clean = clean.left(RoomForTyping());
        // insert replaces the selection even with empty text, so a paste with nothing usable must
        // not reach it.
        if (!clean.isEmpty())
            insert(clean);
        AfterCharacter();
        event->accept();
        return;
    }
    // Backspace carries no printable text and would otherwise leave through the branch below
    // without AfterCharacter. Delete does take that branch, so its change is committed at the next
    // edit or on focus loss.
    if (event->key() == Qt::Key_Backspace) {
        QLineEdit::keyPressEvent(event);
        AfterCharacter();
        return;
    }
    const QString typed = event->text();
    const bool character = !typed.isEmpty() && typed.at(0).isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!character) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    for (QChar c : typed) {
        if (!AcceptsChar(m_kind, c)) {
            event->accept();
            return;
        }
    }
    if (int(typed.size()) > RoomForTyping())
        event->accept(); // the field is full: the character is not inserted
    else
        QLineEdit::keyPressEvent(event);
    AfterCharacter();
}

void CMyCustomEdit::focusInEvent(QFocusEvent* event) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    QLineEdit::focusInEvent(event);
}

void CMyCustomEdit::focusOutEvent(QFocusEvent* event) {
    switch (m_kind) {
    case KindInteger:
        CommitInt();
        break;
    case KindUnsignedDecimal:
    case KindSignedDecimal:
        // Tidying comes before storing, so the variable gets the clamped and rounded number,
        // unlike during typing.
        ClampDecimalText();
        StoreDecimal();
        // Only the spin control moves, to the whole part: "3.75" gives 3.
        SetPairedPositions(ReadLong(text()), false);
        break;
    case KindAddress:
        NormalizeIpText();
        break;
    default:
        break;
    }
    setAttribute(Qt::WA_InputMethodEnabled, true);
    QLineEdit::focusOutEvent(event);
}
