/*
 * Runs the dialog that edits pixel corrections for standard page sizes. The edits live in m_set, a
 * working set filled from the size table; the list is redrawn from it, and four spin boxes show
 * and change its selected row. A new resolution is brought into the scanner's range and rescales
 * the rows. OK writes the corrections and the resolution back to the caller's objects, while
 * loading a file writes the corrections straight away.
 */
#include "scanparam/CustomSizeDlg.h"

#include "base/CStdSizeTable.h"
#include "controls/CMyListCtrl.h"
#include "platform/AtomicFileWriter.h"
#include "platform/DialogFolders.h"
#include "platform/MessageBox.h"
#include "platform/OpenRegularFile.h"
#include "platform/StringTable.h"
#include "scanparam/PageEdit.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

namespace {

constexpr int kMsgAskOverwrite = 1003;
constexpr int kFilterDescription = 214;
constexpr int kFilterPattern = 218;
// Correction files are remembered as their own kind of file for the dialogs' start folder.
const QString kDialogKind = QStringLiteral("dat");
const int kColumnCaptions[9] = {208, 209, 210, 211, 211, 212, 210, 211, 211};

QString Filter() {
    return QStringLiteral("%1 (%2)").arg(LoadResString(kFilterDescription), LoadResString(kFilterPattern));
}

// Qt's own overwrite question is turned off because SaveCorrectionFile may still add a suffix to
// the returned name and then asks about the final path itself.
QString DefaultSave(QWidget* parent, const QString& folder, const QString& name) {
    return QFileDialog::getSaveFileName(parent, QString(), QDir(folder).filePath(name), Filter(), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString DefaultOpen(QWidget* parent, const QString& folder) {
    return QFileDialog::getOpenFileName(parent, QString(), folder, Filter());
}

// Both start empty, and an empty prompt means the Qt file dialog is used.
CCustomSizeDlg::SavePrompt g_savePrompt;
CCustomSizeDlg::OpenPrompt g_openPrompt;

} // namespace

// The prompts are shared by every instance of the dialog. Passing empty functions brings the Qt
// dialogs back.
void CCustomSizeDlg::SetFilePrompts(SavePrompt save, OpenPrompt open) {
    g_savePrompt = std::move(save);
    g_openPrompt = std::move(open);
}

// The size table and the base resolution are kept as references and must outlive the dialog; the
// scanner limits are copied.
CCustomSizeDlg::CCustomSizeDlg(CStdSizeTable& sizes, int& baseResolution, const ReadingSizeScanner& scanner,
                               QWidget* parent)
    : QDialog(parent), m_sizes(sizes), m_baseResolution(baseResolution), m_scanner(scanner) {
    setWindowTitle(QStringLiteral("定形サイズ補正"));
    auto* top = new QGridLayout(this);

    auto* listBox = new QGroupBox(QStringLiteral("原稿サイズ ： 画素数"), this);
    auto* listLayout = new QHBoxLayout(listBox);
    m_list = new CMyListCtrl(listBox);
    m_list->setObjectName(QStringLiteral("IDC_1298"));
    SetUpReportList(m_list);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // A list position is used directly as the index into m_set.m_rows, so the items must stay in
    // the order they were added.
    m_list->setSortingEnabled(false);
    m_list->setColumnCount(9);
    QStringList captions;
    for (int id : kColumnCaptions)
        captions << LoadResString(id);
    m_list->setHeaderLabels(captions);
    m_list->header()->setStretchLastSection(false);
    m_list->setMinimumWidth(640);
    listLayout->addWidget(m_list);
    top->addWidget(listBox, 0, 0, 1, 3);

    auto* resBox = new QGroupBox(QStringLiteral("適用解像度"), this);
    auto* resRow = new QHBoxLayout(resBox);
    m_resEdit = new CPageEdit(resBox);
    m_resEdit->setObjectName(QStringLiteral("IDC_1200"));
    // Any number of up to 4 digits may be typed; the scanner's range applies when it is taken.
    m_resEdit->SetIntRange(0, 4, 9999, 0);
    m_resEdit->SetValidation(false);
    resRow->addWidget(m_resEdit);
    resRow->addWidget(new QLabel(QStringLiteral("dpi"), resBox));
    top->addWidget(resBox, 1, 0);

    auto* corrBox = new QGroupBox(this);
    auto* corrGrid = new QGridLayout(corrBox);
    // The position in this array, not the id, ties a box to its field: 0 and 1 are widths A and B,
    // 2 and 3 lengths A and B. ShowSelectedCorrections and OnCorrectionChanged list the fields in
    // the same order, so all three must change together.
    const int ids[4] = {1192, 1195, 1193, 1194};
    for (int i = 0; i < 4; ++i) {
        m_corr[i] = new QSpinBox(corrBox);
        m_corr[i]->setObjectName(QStringLiteral("IDC_%1").arg(ids[i]));
        m_corr[i]->setRange(-CSizeCorrectionSet::kMaxCorrection, CSizeCorrectionSet::kMaxCorrection);
        // The index is captured by value because the handler runs long after the loop variable is
        // gone.
        connect(m_corr[i], &QSpinBox::valueChanged, this, [this, i](int v) { OnCorrectionChanged(i, v); });
    }
    corrGrid->addWidget(m_corr[0], 0, 0);
    corrGrid->addWidget(m_corr[1], 0, 1);
    corrGrid->addWidget(m_corr[2], 1, 2);
    corrGrid->addWidget(m_corr[3], 2, 2);
    auto* sheet = new QLabel(corrBox);
    sheet->setFixedSize(60, 80);
    sheet->setStyleSheet(QStringLiteral("background: #c0c0c0; border: 2px solid black;"));
    corrGrid->addWidget(sheet, 1, 0, 2, 2);
    top->addWidget(corrBox, 1, 1, 2, 1);
    top->addWidget(
        new QLabel(
            QStringLiteral("読み取りの方法に関わらず、適用解像度のときの定形サイズに対して有効になります"),
            this),
        3, 0, 1, 3);

    auto* buttons = new QHBoxLayout;
    auto button = [&](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QStringLiteral("IDC_%1").arg(id));
        // Push buttons in a QDialog are auto-default, and Enter would press the focused one. With
        // this off, Enter passes on to keyPressEvent, which swallows it.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    connect(button(1187, QStringLiteral("出荷時設定に戻す")), &QPushButton::clicked, this,
            &CCustomSizeDlg::ResetToFactory);
    connect(button(1188, QStringLiteral("設定を保存")), &QPushButton::clicked, this,
            &CCustomSizeDlg::SaveCorrectionFile);
    connect(button(1189, QStringLiteral("設定を読み込む")), &QPushButton::clicked, this,
            &CCustomSizeDlg::LoadCorrectionFile);
    buttons->addStretch(1);
    connect(button(1201, QStringLiteral("OK")), &QPushButton::clicked, this, &CCustomSizeDlg::OnOK);
    connect(button(2, QStringLiteral("キャンセル")), &QPushButton::clicked, this, &CCustomSizeDlg::reject);
    top->addLayout(buttons, 4, 0, 1, 3);

    // The boxes follow the selected row, however it was selected (a click selects the row only
    // after it became the current one).
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ShowSelectedCorrections(); });
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { ShowSelectedCorrections(); });
    // Enter followed by leaving the field applies the resolution twice. That is harmless, since
    // the second pass finds the value unchanged and does not rescale.
    connect(m_resEdit, &CPageEdit::focusLost, this, &CCustomSizeDlg::ApplyResolution);
    connect(m_resEdit, &QLineEdit::returnPressed, this, &CCustomSizeDlg::ApplyResolution);

    // OnInitDialog.
    for (int i = 0; i < CSizeCorrectionSet::kRows; ++i)
        m_list->addTopLevelItem(new QTreeWidgetItem(QStringList{LoadResString(41000 + i)}));
    // With a scanner range of 100 to 600, a base resolution of 1200 is opened as 600. The caller's
    // value stays as it is until OnOK.
    m_set.m_resolution = std::clamp(m_baseResolution, m_scanner.m_minResX, m_scanner.m_maxResX);
    m_set.LoadRowsFromTable(m_sizes.m_stdSizeTable.data(), m_scanner.m_standardRes);
    ShowSet(0);
}

// An item can be current without being selected, so both are checked; -1 means there is no row to
// edit.
int CCustomSizeDlg::SelectedRow() const {
    QTreeWidgetItem* item = m_list->currentItem();
    return item && item->isSelected() ? m_list->indexOfTopLevelItem(item) : -1;
}

void CCustomSizeDlg::SelectRow(int row) {
    if (QTreeWidgetItem* item = m_list->topLevelItem(row)) {
        m_list->setCurrentItem(item);
        item->setSelected(true);
    }
}

void CCustomSizeDlg::FillList() {
    for (int i = 0; i < CSizeCorrectionSet::kRows; ++i)
        RefreshRow(i);
    SizeColumns();
}

// The boxes are refreshed explicitly at the end because selecting the row that is already selected
// sends no signal, although its values may have changed.
void CCustomSizeDlg::ShowSet(int row) {
    FillList();
    SelectRow(row);
    m_resEdit->setText(QString::number(m_set.m_resolution));
    ShowSelectedCorrections();
}

// A viewport 650 pixels wide gives (650 - 20) / 9 = 70 per column; one of 150 would give 14 and is
// held at 20.
void CCustomSizeDlg::SizeColumns() {
    const int width = std::max(20, (m_list->viewport()->width() - 20) / 9);
    for (int c = 0; c < 9; ++c) {
        m_list->setColumnWidth(c, width);
        m_list->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
}

// The layout settles the viewport width only around showing, so the widths computed in the
// constructor are worked out again here.
void CCustomSizeDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    SizeColumns();
}

void CCustomSizeDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    SizeColumns();
}

// Does nothing for a row without an item, so the constructor has to add the items before its first
// ShowSet.
void CCustomSizeDlg::RefreshRow(int row) {
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (!item)
        return;
    const QStringList texts = m_set.RowTexts(row);
    for (int c = 0; c < texts.size(); ++c) {
        item->setText(c, texts[c]);
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
}

// Without a selected row the boxes keep their last values, and OnCorrectionChanged then ignores
// edits to them.
void CCustomSizeDlg::ShowSelectedCorrections() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    const sizeCorrectionRec& r = m_set.m_rows[size_t(row)];
    const int values[4] = {r.m_widthA, r.m_widthB, r.m_lengthA, r.m_lengthB};
    // setValue sends valueChanged for each box whose number changes. The flag makes
    // OnCorrectionChanged drop those signals, so showing a row does not write to it.
    m_showing = true;
    for (int i = 0; i < 4; ++i)
        m_corr[i]->setValue(values[i]);
    m_showing = false;
}

void CCustomSizeDlg::OnCorrectionChanged(int index, int value) {
    if (m_showing)
        return;
    const int row = SelectedRow();
    if (row < 0)
        return;
    sizeCorrectionRec& r = m_set.m_rows[size_t(row)];
    // Pointers to the row's 16-bit fields, in box order. The int from the box goes through
    // HoldCorrection before it is stored.
    int16_t* fields[4] = {&r.m_widthA, &r.m_widthB, &r.m_lengthA, &r.m_lengthB};
    *fields[index] = CSizeCorrectionSet::HoldCorrection(value);
    RefreshRow(row);
}

// Typed numbers are clamped and written back to the edit: with a range of 100 to 600, 50 becomes
// 100 and 1200 becomes 600. Rows are rescaled only when the result differs from the set's
// resolution, so repeated calls do not scale them again.
void CCustomSizeDlg::ApplyResolution() {
    int r = m_resEdit->GetIntValue();
    r = std::max(r, m_scanner.m_minResX);
    r = std::min(r, m_scanner.m_maxResX);
    m_resEdit->setText(QString::number(r));
    if (r != m_set.m_resolution)
        m_set.RescaleRows(r);
    FillList();
    ShowSelectedCorrections();
}

void CCustomSizeDlg::keyPressEvent(QKeyEvent* event) {
    // Enter never closes the dialog; in the resolution edit it applies the resolution (through
    // the edit's own signal).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Other keys keep QDialog's handling, so Escape still cancels.
    QDialog::keyPressEvent(event);
}

void CCustomSizeDlg::ResetToFactory() {
    // Remembered first so that the same row is selected again after the reset; without a selection
    // the first row is taken.
    const int row = SelectedRow();
    m_set.ResetToFactory(m_sizes.m_stdSizeTable.data(), m_scanner.m_standardRes);
    ShowSet(row >= 0 ? row : 0);
}

void CCustomSizeDlg::OnOK() {
    // A resolution typed but not yet taken is taken (and the rows rescaled) first.
    if (m_resEdit->GetIntValue() != m_set.m_resolution)
        ApplyResolution();
    // This must follow ApplyResolution, which may have changed the set's resolution. It is the one
    // place that writes the caller's value, so Cancel leaves that untouched.
    m_baseResolution = m_set.m_resolution;
    m_set.StoreCorrections(m_sizes.m_stdSizeTable.data());
    accept();
}

void CCustomSizeDlg::SaveCorrectionFile() {
    const QString folder = CDialogFolders::StartFolder(kDialogKind);
    // The proposed name carries the resolution: a set at 400 dpi is offered as 400.dat.
    const QString name = QStringLiteral("%1.dat").arg(m_set.m_resolution);
    QString path = g_savePrompt ? g_savePrompt(this, folder, name) : DefaultSave(this, folder, name);
    if (path.isEmpty())
        return;
    CDialogFolders::Remember(kDialogKind, path);
    // A name without a suffix gets one, so "a400" becomes "a400.dat" while "a400.bin" stays. This
    // has to come before the existence check, or the question would concern a different file from
    // the one written.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".dat");
    if (QFileInfo::exists(path)) {
        // No is the default button, and any answer but Yes leaves the existing file alone.
        const int answer = AppMessageBox(QDir::toNativeSeparators(path) + LoadResString(kMsgAskOverwrite),
                                         MB_YESNO | MB_DEFBUTTON2);
        if (answer != IDYES)
            return;
    }
    // The old file stays whole until the new one is completely written.
    CAtomicFileWriter::WriteFile(path, m_set.ToFile());
}

void CCustomSizeDlg::LoadCorrectionFile() {
    const QString folder = CDialogFolders::StartFolder(kDialogKind);
    const QString path = g_openPrompt ? g_openPrompt(this, folder) : DefaultOpen(this, folder);
    if (path.isEmpty())
        return;
    CDialogFolders::Remember(kDialogKind, path);
    QFile file;
    if (!OpenRegularFile(file, path, QIODevice::ReadOnly))
        return;
    // Reading one byte past the expected size keeps the read bounded and still lets a file that is
    // too long show up as a wrong length.
    const QByteArray image = file.read(CSizeCorrectionSet::kFileSize + 1);
    // The file is parsed into a copy, so one that FromFile rejects leaves the rows on screen and
    // the table unchanged.
    CSizeCorrectionSet loaded = m_set;
    if (!loaded.FromFile(image, m_scanner.m_minResX, m_scanner.m_maxResX))
        return;
    m_set = loaded;
    m_set.StoreCorrections(m_sizes.m_stdSizeTable.data());
    ShowSet(0);
}
