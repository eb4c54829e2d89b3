/*
 * Edits how the scan result file is made: whether at all, with which columns, and with what save
 * name, label, extension, separator and added text. OnSetActive copies the wizard's state into the
 * controls, and the handlers write each user change back and refresh the preview. ApplyEnabling
 * greys out what the current choices make irrelevant. OnWizardNext reads the order, texts and
 * extension once more and refuses to go on if no column is used or the extension is not accepted.
 */
#include "csvjob/CWizPP4.h"

#include "base/RecordTextFields.h"
#include "controls/CByteLengthValidator.h"
#include "controls/CFlatListCtrl.h"
#include "csvjob/CCSVWizard.h"
#include "platform/TextCodec.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
// Names a widget and hands it back, so creation and naming fit in one expression.
template <typename W> W* Named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}
} // namespace

// The last argument is false, so clicking a header here opens no title dialog; the titles come
// from the wizard's column names.
CWizPP4::CWizPP4(CCSVWizard* sheet)
    : CWizColumnPage(sheet, QStringLiteral("CSV連携設定ウィザード  5 / 6"), sheet->m_resultColumnOrder,
                     sheet->m_resultColumnUsed, false) {
    m_make = Named(new QRadioButton(QStringLiteral("スキャン結果情報ファイルを生成する"), this), "radio1110");
    m_dontMake =
        Named(new QRadioButton(QStringLiteral("スキャン結果情報ファイルを生成しない"), this), "radio1111");
    m_saveName = Named(new QCheckBox(QStringLiteral("保存ファイル名を出力する"), this), "check1011");
    auto* positionLabel = new QLabel(QStringLiteral("保存ファイル名の位置："), this);
    m_position = Named(new QComboBox(this), "combo1014");
    m_position->addItems({QStringLiteral("行の先頭"), QStringLiteral("行の最後")});
    m_label = Named(new QCheckBox(QStringLiteral("ラベルを出力する"), this), "check1010");
    m_labelsLabel = new QLabel(QStringLiteral("ラベルフォーマットデータ："), this);
    m_labels = Named(new QComboBox(this), "combo1009");
    m_perFile = Named(new QCheckBox(QStringLiteral("スキャンファイル毎に生成する"), this), "check1012");
    auto* extLabel = new QLabel(QStringLiteral("拡張子"), this);
    m_extension = Named(new QLineEdit(this), "edit1002");
    // Two limits apply: at most 4 characters, and below, the bytes the record field can hold.
    m_extension->setMaxLength(4);
    // Each text is stored in a fixed field of the job's record: the edit takes what the field holds.
    CByteLengthValidator::Apply(m_extension, TextFieldBytes(TextField::TemplateExtension));
    auto* sepLabel = new QLabel(QStringLiteral("セパレータ文字"), this);
    m_separator = Named(new QComboBox(this), "combo1013");
    m_separator->addItems({QStringLiteral("カンマ"), QStringLiteral("TAB")});
    auto* previewLabel = new QLabel(QStringLiteral("プレビュー"), this);
    m_preview = Named(new QPlainTextEdit(this), "edit1015");
    m_preview->setReadOnly(true);
    m_addText = Named(new QCheckBox(QStringLiteral("列にデータを付加する"), this), "check1081");
    auto* addLabel = new QLabel(QStringLiteral("付加する列"), this);
    m_addColumn = Named(new QComboBox(this), "combo1016");
    auto* beforeLabel = new QLabel(QStringLiteral("前"), this);
    m_before = Named(new QLineEdit(this), "edit1082");
    CByteLengthValidator::Apply(m_before, TextFieldBytes(TextField::TemplateTextBefore));
    auto* afterLabel = new QLabel(QStringLiteral("後"), this);
    m_after = Named(new QLineEdit(this), "edit1083");
    CByteLengthValidator::Apply(m_after, TextFieldBytes(TextField::TemplateTextAfter));

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_make, 0, 0, 1, 3);
    grid->addWidget(m_dontMake, 0, 3, 1, 3);
    grid->addWidget(m_list, 1, 0, 1, 6);
    grid->addWidget(m_reset, 2, 0);
    grid->addWidget(m_selectAll, 2, 1);
    grid->addWidget(m_selectNone, 2, 2);
    grid->addWidget(m_skip, 2, 3, 1, 3);
    // Each line of options is laid out on its own: lined up in the columns of the list above, the
    // lines together would make the page wider than the wizard, which would grow at this page.
    auto line = [grid, this](int row, std::initializer_list<QWidget*> widgets) {
        auto* box = new QHBoxLayout;
        for (QWidget* w : widgets)
            box->addWidget(w);
        // The stretch takes up the spare width, so the controls stay together at the left.
        box->addStretch(1);
        grid->addLayout(box, row, 0, 1, 6);
    };
    line(3, {m_saveName, positionLabel, m_position});
    line(4, {m_label, m_labelsLabel, m_labels});
    line(5, {m_perFile, extLabel, m_extension, sepLabel, m_separator});
    line(6, {m_addText, addLabel, m_addColumn});
    line(7, {beforeLabel, m_before, afterLabel, m_after});
    grid->addWidget(previewLabel, 8, 0);
    grid->addWidget(m_preview, 9, 0, 1, 6);
    grid->setRowStretch(1, 2);
    grid->setRowStretch(9, 1);

    // These follow the make choice alone. The label combo and its caption are left out because
    // they also need the label check, and the skip check because it stays usable when no file is
    // made.
    m_resultControls = {m_list,      m_reset,   m_selectAll,  m_selectNone, m_saveName,  positionLabel,
                        m_position,  m_label,   m_perFile,    extLabel,     m_extension, sepLabel,
                        m_separator, m_preview, previewLabel, m_addText};
    // These need both the result file and the add-text check.
    m_addTextControls = {m_addColumn, addLabel, m_before, beforeLabel, m_after, afterLabel};

    CCSVWizard* w = sheet;
    // toggled also fires when the code sets the button, unlike the clicked and activated signals
    // used below; OnSetActive therefore blocks it while filling the page.
    connect(m_make, &QRadioButton::toggled, this, [this, w](bool on) {
        w->m_makeResultFile = on ? 1 : 0;
        ApplyEnabling();
    });
    connect(m_saveName, &QCheckBox::clicked, this, [this, w](bool on) {
        w->m_resultSaveName = on;
        UpdatePreview();
    });
    connect(m_label, &QCheckBox::clicked, this, [this, w](bool on) {
        w->m_resultLabel = on;
        ApplyEnabling();
        UpdatePreview();
    });
    connect(m_perFile, &QCheckBox::clicked, this, [this, w](bool on) {
        w->m_resultPerScanFile = on;
        UpdatePreview();
    });
    connect(m_labels, &QComboBox::activated, this, [this, w](int index) {
        w->m_labelIndex = index;
        UpdatePreview();
    });
    connect(m_separator, &QComboBox::activated, this, [this, w](int index) {
        // Entry 0 is the comma and entry 1 the tab; the separator itself is stored, not its index.
        w->m_separator = index == 0 ? QStringLiteral(",") : QStringLiteral("\t");
        UpdatePreview();
    });
    connect(m_position, &QComboBox::activated, this, [this, w](int index) {
        w->m_saveNamePosition = index;
        UpdatePreview();
    });
    connect(m_addText, &QCheckBox::clicked, this, [this, w](bool on) {
        w->m_addText = on;
        ApplyEnabling();
        UpdatePreview();
    });
    connect(m_addColumn, &QComboBox::activated, this, [this, w](int index) {
        // The combo shows numbers from 1 but the stored index starts at 0: picking "3" stores 2.
        w->m_addTextColumn = index;
        UpdatePreview();
    });
    // Fires when Enter is pressed or the edit loses focus, so the preview does not follow each
    // keystroke.
    connect(m_before, &QLineEdit::editingFinished, this, [this, w] {
        w->m_textBefore = m_before->text();
        UpdatePreview();
    });
    connect(m_after, &QLineEdit::editingFinished, this, [this, w] {
        w->m_textAfter = m_after->text();
        UpdatePreview();
    });
}

// Recomputes every enabled state from the make flag and the two checks, so it can be called after
// any change. The checks must already show the wizard's values, since they are read from the
// controls.
void CWizPP4::ApplyEnabling() {
    const bool on = m_WizardSheet->m_makeResultFile != 0;
    for (QWidget* c : std::as_const(m_resultControls))
        c->setEnabled(on);
    m_labels->setEnabled(on && m_label->isChecked());
    m_labelsLabel->setEnabled(on && m_label->isChecked());
    for (QWidget* c : std::as_const(m_addTextControls))
        c->setEnabled(on && m_addText->isChecked());
    // The list's text colour is set by hand: black when the file is made, grey when not. No colour
    // group is given, so it holds for the enabled and the disabled state alike.
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Text, on ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80));
    m_list->setPalette(palette);
}

void CWizPP4::OnSetActive() {
    CCSVWizard* w = m_WizardSheet;
    m_skip->setChecked(w->m_skipFirstLine != 0);
    m_label->setChecked(w->m_resultLabel != 0);
    m_perFile->setChecked(w->m_resultPerScanFile != 0);
    if (w->m_sourceLines.isEmpty())
        return;
    {
        // Without the block, changing the button would run ApplyEnabling while the checks below
        // still show old values. It covers both buttons, because checking the other one changes
        // m_make too.
        const QSignalBlocker block(m_make);
        (w->m_makeResultFile ? m_make : m_dontMake)->setChecked(true);
    }
    // Any separator other than a comma is shown as TAB.
    m_separator->setCurrentIndex(w->m_separator == QLatin1String(",") ? 0 : 1);
    m_position->setCurrentIndex(w->m_saveNamePosition);
    // Cleared before filling, so coming back to the page does not list the label files twice.
    m_labels->clear();
    for (const QString& path : std::as_const(w->m_labelFiles))
        m_labels->addItem(QFileInfo(path).completeBaseName());
    // A stored index beyond the files leaves nothing selected: with 2 files, index 2 becomes -1.
    m_labels->setCurrentIndex(w->m_labelIndex < m_labels->count() ? w->m_labelIndex : -1);
    m_saveName->setChecked(w->m_resultSaveName != 0);
    m_extension->setText(w->m_resultExtension);
    // The header must be in table order before UpdatePreview below, which reads that order back
    // into the table.
    RebuildList();
    m_addText->setChecked(w->m_addText != 0);
    m_addColumn->clear();
    for (int i = 1; i <= kCsvColumns; ++i)
        m_addColumn->addItem(QString::number(i));
    // Entry i stands for column i + 1, so the stored zero-based index can be used as it is.
    m_addColumn->setCurrentIndex(w->m_addTextColumn);
    m_before->setText(w->m_textBefore);
    m_after->setText(w->m_textAfter);
    // Runs after the checks are set, and makes up for the signal blocked above.
    ApplyEnabling();
    UpdatePreview();
    // Toggling the skip check calls this method too; the flag then keeps the wizard on the page.
    if (!m_suspendAuto)
        AutoAdvance();
}

void CWizPP4::UpdatePreview() {
    // The wizard builds the preview from its own tables, so the header order is written there
    // first.
    ReadColumnOrder();
    m_preview->setPlainText(m_WizardSheet->ResultPreview());
}

bool CWizPP4::OnWizardNext() {
    CCSVWizard* w = m_WizardSheet;
    ReadColumnOrder();
    // At least one used column is required only when the result file is made.
    if (w->m_makeResultFile && w->CountUsedResultColumns() == 0) {
        DeferMessage(3016);
        return false;
    }
    // Read directly from the edits, so the stored texts do not depend on editingFinished having
    // fired. They are kept even if the extension is refused below.
    w->m_textBefore = m_before->text();
    w->m_textAfter = m_after->text();
    w->m_addText = m_addText->isChecked() ? 1 : 0;
    // With nothing selected the index is -1, which is stored as 0, the first column.
    w->m_addTextColumn = qMax(0, m_addColumn->currentIndex());
    const QString extension = m_extension->text();
    const int message = CCSVWizardState::CheckResultExtension(extension);
    if (message) {
        // Characters that may never stand in an extension are taken back at once.
        if (message == 3017 || message == 1001 || message == 3019)
            m_extension->undo();
        m_extension->setFocus();
        DeferMessage(message);
        return false;
    }
    // Stored only once accepted, so a refused extension leaves the previous one in place.
    w->m_resultExtension = extension;
    return true;
}
