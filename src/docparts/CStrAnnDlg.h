#pragma once

#include "base/RecordTextFields.h"
#include "base/StringPatternRec.h"

#include <QByteArray>
#include <QDialog>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QFont;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

// "文字入れ設定": the text-stamp settings. The stamp goes into a chosen corner of the page at an
// offset in millimetres and holds up to three lines: a fixed text, the date in one of four forms
// and the document's file name, in a chosen font and size. The dialog edits a copy of the
// 672-byte record, read from and handed back as its stored image.
class CStrAnnDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 332;
    static constexpr int kMaxTextChars = 40;
    // What the record's text array holds besides its terminating zero.
    static constexpr int kMaxTextBytes = int(TextFieldBytes(TextField::StampText));
    static constexpr int kOkTimer = 1000;

    // record: the stored image (672 bytes; anything else starts from the defaults).
    explicit CStrAnnDlg(const QByteArray& record, QWidget* parent = nullptr);

    // The edited record as its stored image.
    QByteArray RecordBytes() const;

    // Runs the dialog on a record; on OK the record takes the result. True on OK.
    static bool Run(QWidget* parent, StringPatternRec& record);

    // The longest start of a text that fits the stamp: at most 40 characters and 63 bytes of
    // UTF-8, never cutting a character.
    static QString FitStampText(const QString& text);
    // A chosen font size as stored: below 10 becomes 10, above 1000 becomes 999.
    static int ClampFontSize(int points);

    // How a font is chosen (the font dialog); tests install their own.
    using FontChooser = std::function<bool(QWidget* parent, QFont& font)>;
    static void SetFontChooser(FontChooser chooser);

    void accept() override; // OnOK: closes only while one of the three lines is on

    QPushButton* OkButton() const { return m_ok; }
    template <typename T> T* Control(int id) const { return findChild<T*>(QStringLiteral("ctl%1").arg(id)); }

private:
    void FillFromRecord();
    void OnCorner(int position);
    void OnChooseFont();
    void ShowFont();
    void UpdateOk();
    bool AnyLineOn() const;
    void OnTextEdited(const QString& text);

    StringPatternRec m_rec;
    QButtonGroup* m_corners;
    QButtonGroup* m_dateForms;
    QLabel* m_picture;
    QLineEdit* m_offsetX;
    QLineEdit* m_offsetY;
    QCheckBox* m_withText;
    QLineEdit* m_text;
    QCheckBox* m_withDate;
    QCheckBox* m_withFileName;
    QLineEdit* m_fontShown;
    QPushButton* m_ok;
    QTimer* m_timer;
};
