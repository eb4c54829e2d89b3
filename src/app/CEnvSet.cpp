/*
 * Shows the program's settings for editing and takes them over only when OK passes its checks.
 * Until then edits live in the widgets, the owner model and the viewer path, and accept() writes
 * them to m_settings in one go. The text stamp and image quality buttons work differently: what
 * their dialogs return goes straight into the application object and the settings store, so
 * cancelling this dialog afterwards does not undo it. Rows of the owner list and entries of the
 * owner model share one index, which the owner handlers rely on.
 */
#include "app/CEnvSet.h"
#include "app/CScannerChoiceGroup.h"

#include "app/CEnvImgQDlg.h"
#include "app/CNewOwnerDlg.h"
#include "app/OcrSettingsGroup.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "base/RecordTextFields.h"
#include "controls/CByteLengthValidator.h"
#include "controls/CXListCtrl.h"
#include "formats/CKVDDecoder.h"
#include "platform/DialogFolders.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Reading the start folder and remembering the chosen one must use the same key, or the viewer
// dialog would not find its last folder again.
const QString kViewerDialogKind = QStringLiteral("viewer");
constexpr int kMsgNotExecutable = 60018;

// Names the widget "ctl" plus its number, so 1122 gives "ctl1122" and findChild() can look it up.
// It returns the pointer in its concrete type, so a widget can be made, named and assigned in one
// expression.
template <typename T> T* Named(T* widget, int id) {
    widget->setObjectName(QStringLiteral("ctl%1").arg(id));
    return widget;
}

// For the compression, position and colour lists the chosen index is itself the stored setting.
// The order of items is therefore part of the stored data: an item put in the middle would change
// what saved values mean, so new ones belong at the end.
QComboBox* DropList(QWidget* parent, int id, const QStringList& items) {
    auto* combo = Named(new QComboBox(parent), id);
    combo->addItems(items);
    return combo;
}

// The parent given here is only the first one. QLayout::addWidget() moves a group under the widget
// its layout belongs to, so groups added to the columns end up inside the scrolled content.
QGroupBox* Group(const QString& title, QWidget* parent) {
    return new QGroupBox(title, parent);
}

// Gives loading and saving one shared mapping from a combo to its setting. The index is three
// times the format (TIFF, PDF, KVD) plus the colour kind (black and white, indexed, grey or full
// colour): 5 is 3 * 1 + 2, pdfCompressionGray, edited in m_compression[5]. Callers keep i within 0
// to 8, and the layout code must fill m_compression in the same order.
int* CompressionField(EnvSettings& s, int i) {
    int* fields[9] = {&s.tiffCompression, &s.tiffCompressionIndex, &s.tiffCompressionGray,
                      &s.pdfCompression,  &s.pdfCompressionIndex,  &s.pdfCompressionGray,
                      &s.kvdCompression,  &s.kvdCompressionIndex,  &s.kvdCompressionGray};
    return fields[i];
}

} // namespace

CEnvSet::CEnvSet(CVelmora4App& app, EnvSettings& settings, QWidget* parent)
    : QDialog(parent), m_app(app), m_settings(settings),
      m_ownerModel(settings.ownerNames, settings.defaultOwnerIndex), m_viewerPath(settings.externalViewer),
      m_releaseTime(settings.releaseTime) {
    setWindowTitle(QStringLiteral("環境設定"));
    setWindowIcon(QApplication::windowIcon());
    // The order matters: LoadControls() writes into widgets that BuildControls() makes, and
    // FitToScreen() needs m_scroll, m_buttons and the size hints of the filled content.
    BuildControls();
    LoadControls();
    FitToScreen();
}

void CEnvSet::FitToScreen() {
    // The whole dialog without scrolling where the screen allows, else as much as it holds.
    const QWidget* content = m_scroll->widget();
    const QMargins margins = layout()->contentsMargins();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const QSize buttons = m_buttons->sizeHint();
    // The width includes a scroll bar even if none is needed, so that a vertical bar appearing on
    // a low screen does not take width from the groups and force a horizontal one.
    const QSize wanted(content->sizeHint().width() + margins.left() + margins.right() + scrollBar,
                       content->sizeHint().height() + buttons.height() + layout()->spacing() + margins.top() +
                           margins.bottom());
    // The minimum never exceeds what the content wants: content wanting 400 x 900 gets a minimum
    // of 400 x 320.
    setMinimumSize(std::min(wanted.width(), 480), std::min(wanted.height(), 320));
    QSize available = wanted;
    if (const QScreen* s = screen()) {
        // Room for the window frame and title bar the window manager adds.
        available = s->availableGeometry().size() - QSize(16, 48);
    }
    // With 1366 x 768 available, 1350 x 720 is left after the frame allowance, so a wanted 1300 x
    // 900 becomes 1300 x 720. The minimum is applied last and so wins over the screen limit.
    resize(wanted.boundedTo(available).expandedTo(minimumSize()));
}

void CEnvSet::BuildControls() {
    // The groups scroll inside the dialog, so the dialog fits small screens and its OK and Cancel
    // buttons, which stay below the scrolled part, are always shown.
    auto* top = new QVBoxLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrollArea"));
    // Lets the content widget grow with the scroll area; without it the groups would keep their
    // own size when the dialog is enlarged.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("scrolledGroups"));
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidget(content);
    // The stretch factor gives all spare height to the scroll area, while the button row keeps its
    // own height.
    top->addWidget(m_scroll, 1);
    // Four columns of groups, each as tall as its groups (the space below them stays empty), so
    // that a 1366 x 768 screen shows every group without scrolling.
    auto* left = new QVBoxLayout;
    auto* middle = new QVBoxLayout;
    auto* third = new QVBoxLayout;
    auto* fourth = new QVBoxLayout;
    for (QVBoxLayout* column : {left, middle, third, fourth})
        columns->addLayout(column);

    // Reading, log file, editing.
    auto* release = Group(QStringLiteral("自動読み取り中止"), this);
    auto* releaseRow = new QHBoxLayout(release);
    m_enableRelease = Named(new QCheckBox(QStringLiteral("有効"), release), 1122);
    m_releaseEdit = Named(new QLineEdit(release), 1123);
    // This only limits typing. The range is checked in accept() through CheckReleaseTime().
    m_releaseEdit->setMaxLength(3);
    m_releaseLabel = Named(new QLabel(QStringLiteral("分後に読み取り中止"), release), 1124);
    releaseRow->addWidget(m_enableRelease);
    releaseRow->addWidget(m_releaseEdit);
    releaseRow->addWidget(m_releaseLabel);
    left->addWidget(release);

    auto* log = Group(QStringLiteral("ログファイル"), this);
    m_logfile = Named(new QCheckBox(QStringLiteral("作成する"), log), 1125);
    (new QVBoxLayout(log))->addWidget(m_logfile);
    left->addWidget(log);

    auto* edit = Group(QStringLiteral("編集初期設定"), this);
    auto* editRow = new QHBoxLayout(edit);
    m_canEdit = Named(new QCheckBox(QStringLiteral("画像の編集をする"), edit), 1020);
    auto* viewerStamp = Named(new QPushButton(QStringLiteral("文字入れ設定"), edit), 1178);
    editRow->addWidget(m_canEdit);
    editRow->addWidget(viewerStamp);
    left->addWidget(edit);

    // Save formats.
    auto* save = Group(QStringLiteral("保存ファイルフォーマット"), this);
    // Left empty here: LoadControls() fills it, because the KVD entry depends on m_kvdAvailable.
    m_saveType = Named(new QComboBox(save), 1194);
    (new QVBoxLayout(save))->addWidget(m_saveType);
    left->addWidget(save);

    auto* tiff = Group(QStringLiteral("TIFFファイルフォーマット"), this);
    auto* tiffGrid = new QGridLayout(tiff);
    // Radio buttons with the same parent exclude each other, so both must be children of this
    // group. That is why loading needs to check only one of the two.
    m_intel = Named(new QRadioButton(QStringLiteral("インテル"), tiff), 1184);
    m_motorola = Named(new QRadioButton(QStringLiteral("モトローラ"), tiff), 1185);
    tiffGrid->addWidget(m_intel, 0, 0);
    tiffGrid->addWidget(m_motorola, 0, 1);
    m_compression[0] = DropList(tiff, 1192,
                                {QStringLiteral("圧縮なし"), QStringLiteral("RLE"),
                                 QStringLiteral("Pack Bits"), QStringLiteral("Group 3 FAX"),
                                 QStringLiteral("Group 3 Modified Huffman"), QStringLiteral("Group 4 FAX")});
    m_compression[1] = DropList(tiff, 1199, {QStringLiteral("圧縮なし"), QStringLiteral("Pack Bits")});
    m_compression[2] = DropList(tiff, 1193,
                                {QStringLiteral("圧縮なし"), QStringLiteral("Pack Bits"),
                                 QStringLiteral("LZW"), QStringLiteral("JPEG")});
    tiffGrid->addWidget(new QLabel(QStringLiteral("圧縮形式\n白黒"), tiff), 1, 0);
    tiffGrid->addWidget(m_compression[0], 1, 1);
    tiffGrid->addWidget(new QLabel(QStringLiteral("圧縮形式\n赤黒"), tiff), 2, 0);
    tiffGrid->addWidget(m_compression[1], 2, 1);
    tiffGrid->addWidget(new QLabel(QStringLiteral("圧縮形式\nグレースケール・フルカラー"), tiff), 3, 0);
    tiffGrid->addWidget(m_compression[2], 3, 1);
    left->addWidget(tiff);

    auto* pdf = Group(QStringLiteral("PDFファイルフォーマット"), this);
    auto* pdfRow = new QHBoxLayout(pdf);
    // Lists with a single item show a fixed choice. They still take their place in m_compression
    // so that the loops over all nine fields need no special case.
    m_compression[3] = DropList(pdf, 1195, {QStringLiteral("Group 4 FAX")});
    m_compression[4] = DropList(pdf, 1200, {QStringLiteral("LZW")});
    m_compression[5] = DropList(pdf, 1196, {QStringLiteral("LZW"), QStringLiteral("JPEG")});
    for (int i = 3; i < 6; ++i)
        pdfRow->addWidget(m_compression[i]);
    middle->addWidget(pdf);
    // Searchable PDF: the text layer of every PDF written, in a group of its own.
    m_ocr = new COcrSettingsGroup(this);
    middle->addWidget(m_ocr);

    auto* kvd = Group(QStringLiteral("KVDファイルフォーマット"), this);
    auto* kvdGrid = new QGridLayout(kvd);
    m_compression[6] = DropList(kvd, 1197, {QStringLiteral("Group 4 FAX")});
    m_compression[7] = DropList(kvd, 1201, {QStringLiteral("MRC")});
    m_compression[8] = DropList(kvd, 1198, {QStringLiteral("JPEG")});
    // Maps 6 to 8 onto grid columns 0 to 2: 7 goes to column 7 - 6 = 1.
    for (int i = 6; i < 9; ++i)
        kvdGrid->addWidget(m_compression[i], 0, i - 6);
    m_kd6 = Named(new QCheckBox(QStringLiteral("Kadovra6.0互換形式で保存する"), kvd), 1026);
    kvdGrid->addWidget(m_kd6, 1, 0, 1, 3);
    middle->addWidget(kvd);

    auto* jpeg = Group(QStringLiteral("JPEGファイルフォーマット時の画質"), this);
    auto* jpegRow = new QHBoxLayout(jpeg);
    m_jpegQuality = Named(new QSlider(Qt::Horizontal, jpeg), 1000);
    // The slider holds a position, not a quality value. PositionForJpegQuality() translates on
    // loading and JpegQualityForPosition() on OK, so a change to this range must be matched in
    // both.
    m_jpegQuality->setRange(1, 5);
    // A mark under each of the five positions; a page step moves by one position, not past all.
    m_jpegQuality->setPageStep(1);
    m_jpegQuality->setTickInterval(1);
    m_jpegQuality->setTickPosition(QSlider::TicksBelow);
    jpegRow->addWidget(Named(new QLabel(QStringLiteral("低画質\n(高圧縮)"), jpeg), 1137));
    jpegRow->addWidget(m_jpegQuality);
    jpegRow->addWidget(Named(new QLabel(QStringLiteral("高画質\n(低圧縮)"), jpeg), 1138));
    middle->addWidget(jpeg);

    auto* display = Group(QStringLiteral("濃淡表示初期設定"), this);
    m_displayMode = Named(new QCheckBox(QStringLiteral("細線強調で表示"), display), 1019);
    (new QVBoxLayout(display))->addWidget(m_displayMode);
    third->addWidget(display);

    auto* viewer = Group(QStringLiteral("外部ビューワプログラム"), this);
    auto* viewerGrid = new QGridLayout(viewer);
    // The label only displays the path; accept() stores m_viewerPath, so the two must be changed
    // together.
    m_viewerLabel = Named(new QLabel(viewer), 1174);
    m_viewerLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* browse = Named(new QPushButton(QStringLiteral("..."), viewer), 1175);
    viewerGrid->addWidget(m_viewerLabel, 0, 0);
    viewerGrid->addWidget(browse, 0, 1);
    auto* note = Named(
        new QLabel(QStringLiteral("SHIFTキーを押しながらログリストをダブルクリックしたときに機能します"),
                   viewer),
        1128);
    note->setWordWrap(true);
    viewerGrid->addWidget(note, 1, 0, 1, 2);
    third->addWidget(viewer);

    auto* preview = Group(QStringLiteral("プレビュー表示倍率"), this);
    auto* previewGrid = new QGridLayout(preview);
    m_previewAll = Named(new QCheckBox(QStringLiteral("全体表示をする"), preview), 1021);
    m_previewScale = DropList(preview, 1022,
                              {QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("25"),
                               QStringLiteral("50"), QStringLiteral("75"), QStringLiteral("100")});
    // The items are only suggestions here: the text, not the index, is the setting. Making the
    // combo editable also creates the line edit that the connection below and accept() use, so
    // lineEdit() would be null without it.
    m_previewScale->setEditable(true);
    m_previewPosition = DropList(preview, 1023,
                                 {QStringLiteral("中央"), QStringLiteral("左上"), QStringLiteral("右上"),
                                  QStringLiteral("左下"), QStringLiteral("右下")});
    previewGrid->addWidget(m_previewAll, 0, 0, 1, 3);
    previewGrid->addWidget(new QLabel(QStringLiteral("固定倍率"), preview), 1, 0);
    previewGrid->addWidget(m_previewScale, 1, 1);
    previewGrid->addWidget(new QLabel(QStringLiteral("%"), preview), 1, 2);
    previewGrid->addWidget(new QLabel(QStringLiteral("表示位置"), preview), 2, 0);
    previewGrid->addWidget(m_previewPosition, 2, 1);
    third->addWidget(preview);

    auto* autosave = Group(QStringLiteral("プレビュー自動保存"), this);
    m_autosave =
        Named(new QCheckBox(QStringLiteral("プレビュー時、次原稿挿入で自動保存する"), autosave), 1025);
    (new QVBoxLayout(autosave))->addWidget(m_autosave);
    third->addWidget(autosave);

    auto* stamp = Group(QStringLiteral("自動文字入れ"), this);
    auto* stampGrid = new QGridLayout(stamp);
    m_strpatOnScan = Named(new QCheckBox(QStringLiteral("スキャン時に自動で文字入れを行う"), stamp), 1024);
    m_strpatColour =
        DropList(stamp, 1036, {QStringLiteral("黒"), QStringLiteral("赤"), QStringLiteral("グレー")});
    auto* scanStamp = Named(new QPushButton(QStringLiteral("文字入れ設定"), stamp), 1176);
    stampGrid->addWidget(m_strpatOnScan, 0, 0, 1, 3);
    stampGrid->addWidget(new QLabel(QStringLiteral("文字色"), stamp), 1, 0);
    stampGrid->addWidget(m_strpatColour, 1, 1);
    stampGrid->addWidget(scanStamp, 1, 2);
    third->addWidget(stamp);

    auto* multi = Group(QStringLiteral("マルチページのリスト選択方法"), this);
    auto* multiRow = new QHBoxLayout(multi);
    m_selectOne = Named(new QRadioButton(QStringLiteral("1行選択"), multi), 1069);
    m_selectAll = Named(new QRadioButton(QStringLiteral("全行選択"), multi), 1070);
    multiRow->addWidget(m_selectOne);
    multiRow->addWidget(m_selectAll);
    fourth->addWidget(multi);

    auto* csv = Named(Group(QStringLiteral("CSV連携設定"), this), 1062);
    auto* csvGrid = new QGridLayout(csv);
    m_csvLength = Named(new QLineEdit(csv), 1063);
    m_csvJoin = Named(new QLineEdit(csv), 1002);
    m_csvExtension = Named(new QLineEdit(csv), 1003);
    csvGrid->addWidget(Named(new QLabel(QStringLiteral("保存ファイル名　最大文字数"), csv), 1064), 0, 0);
    csvGrid->addWidget(m_csvLength, 0, 1);
    csvGrid->addWidget(Named(new QLabel(QStringLiteral("保存ファイル名生成　結合文字"), csv), 1065), 1, 0);
    csvGrid->addWidget(m_csvJoin, 1, 1);
    csvGrid->addWidget(Named(new QLabel(QStringLiteral("スキャン結果情報ファイル　拡張子"), csv), 1066), 2,
                       0);
    csvGrid->addWidget(m_csvExtension, 2, 1);
    csvGrid->addWidget(Named(new QLabel(QStringLiteral("チェックイン完了時の動作"), csv), 1067), 3, 0);
    m_checkoutView = Named(new QRadioButton(QStringLiteral("チェックアウト画面を表示する"), csv), 1060);
    m_checkoutNow = Named(new QRadioButton(QStringLiteral("直ちにチェックアウトする"), csv), 1061);
    // The two answers one above the other: the column stays narrow enough for four of them.
    csvGrid->addWidget(m_checkoutView, 4, 0, 1, 2);
    csvGrid->addWidget(m_checkoutNow, 5, 0, 1, 2);
    fourth->addWidget(csv);

    auto* owners = Named(Group(QStringLiteral("シンプルカラーコピー"), this), 1103);
    auto* ownerGrid = new QGridLayout(owners);
    // Two separate marks live in this list: the check box shows the default owner, while the
    // selected row is the one that edit and delete act on.
    m_owners = Named(new CXListCtrl(owners), 1099);
    m_owners->setColumnCount(1);
    m_owners->setHeaderLabels({LoadResString(163)});
    m_owners->setSelectionBehavior(QAbstractItemView::SelectRows);
    // SelectedOwnerRow() looks at the first selected item only, so it depends on single selection.
    m_owners->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* newOwner = Named(new QPushButton(QStringLiteral("新規..."), owners), 1100);
    m_editOwner = Named(new QPushButton(QStringLiteral("編集..."), owners), 1101);
    m_deleteOwner = Named(new QPushButton(QStringLiteral("削除"), owners), 1102);
    ownerGrid->addWidget(m_owners, 0, 0, 1, 3);
    ownerGrid->addWidget(newOwner, 1, 0);
    ownerGrid->addWidget(m_editOwner, 1, 1);
    ownerGrid->addWidget(m_deleteOwner, 1, 2);
    fourth->addWidget(owners);

    auto* quality = Named(Group(QStringLiteral("画質モード"), this), 1104);
    m_speed = Named(new QCheckBox(QStringLiteral("速度優先"), quality), 1027);
    (new QVBoxLayout(quality))->addWidget(m_speed);
    third->addWidget(quality);

    // The scanner scanned from: the simulated scanner or a SANE device.
    m_scanner = new CScannerChoiceGroup(m_settings.scannerDevice, this);
    m_scanner->SetStallSeconds(m_settings.scannerStallSeconds);
    middle->addWidget(m_scanner);

    // "画質設定": kept in the dialog but never shown; the combo carries its value through.
    auto* hidden = Group(QStringLiteral("画質設定"), this);
    auto* hiddenGrid = new QGridLayout(hidden);
    m_actionMode =
        DropList(hidden, 1037, {QStringLiteral("線画モード"), QStringLiteral("ハーフトーンモード")});
    auto* imageQuality = Named(new QPushButton(QStringLiteral("細線の処理・ゴミ筋軽減設定"), hidden), 1177);
    hiddenGrid->addWidget(Named(new QLabel(QStringLiteral("赤黒時の読み取り方法"), hidden), 1068), 0, 0);
    hiddenGrid->addWidget(m_actionMode, 0, 1);
    hiddenGrid->addWidget(imageQuality, 1, 0, 1, 2);
    fourth->addWidget(hidden);
    // An explicitly hidden widget stays hidden when its parent is shown, and the layout gives it
    // no space. Its combo is still loaded and saved like the visible ones.
    hidden->hide();
    // Must come after the last group has been added; a group added later would sit below the
    // stretch, at the foot of its column.
    for (QVBoxLayout* column : {left, middle, third, fourth})
        column->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons = buttons;
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    top->addWidget(buttons);

    // Connections are made once all widgets exist, because UpdateEnabling() touches controls from
    // several groups. LoadControls() runs after this, so checking a box there can already call it.
    connect(buttons, &QDialogButtonBox::accepted, this, &CEnvSet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CEnvSet::reject);
    connect(m_enableRelease, &QCheckBox::toggled, this, &CEnvSet::UpdateEnabling);
    connect(m_previewAll, &QCheckBox::toggled, this, &CEnvSet::UpdateEnabling);
    connect(m_strpatOnScan, &QCheckBox::toggled, this, &CEnvSet::UpdateEnabling);
    // Text that is not a number gives 0 from toInt() and is then put through ClampPreviewScale()
    // like any other value, so leaving the field always shows the number that would be stored.
    connect(m_previewScale->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        m_previewScale->setEditText(
            QString::number(ClampPreviewScale(m_previewScale->currentText().toInt())));
    });
    // Remembers the last acceptable text, which the next handler falls back to. textChanged also
    // fires for setText(), so the text put in by LoadControls() is recorded as well, and a first
    // wrong key press already has something to return to.
    connect(m_csvJoin, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.size() <= 2 || text == QLatin1String("<space>") || text == QLatin1String("<NULL>"))
            m_joinShown = text;
    });
    // textEdited fires for user input only, not for setText(), so putting the old text back does
    // not call this handler again. With "ab" shown, typing c gives "abc"; "ab" returns and the
    // cursor is held at position 2 at most.
    connect(m_csvJoin, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.size() > 2 && text != QLatin1String("<space>") && text != QLatin1String("<NULL>")) {
            // Typing past the limit is refused, as in an edit limited to two characters.
            const int cursor = std::min<int>(m_csvJoin->cursorPosition(), m_joinShown.size());
            m_csvJoin->setText(m_joinShown);
            m_csvJoin->setCursorPosition(cursor);
        }
    });
    // Nothing, one blank and two blanks look the same in the field, so on leaving it they are
    // replaced by what JoinStringDisplay() gives for them. accept() hands the displayed text to
    // CheckJoinString() to get the value to store.
    connect(m_csvJoin, &QLineEdit::editingFinished, this, [this] {
        const QString t = m_csvJoin->text();
        if (t == QLatin1String(" ") || t == QLatin1String("  ") || t.isEmpty())
            m_csvJoin->setText(JoinStringDisplay(t));
    });
    connect(browse, &QPushButton::clicked, this, &CEnvSet::OnBrowseViewer);
    // The flag picks the record to edit: false the viewer's, true the one for scanning. The two
    // buttons carry the same caption but change different records.
    connect(viewerStamp, &QPushButton::clicked, this, [this] { OnTextStamp(false); });
    connect(scanStamp, &QPushButton::clicked, this, [this] { OnTextStamp(true); });
    connect(imageQuality, &QPushButton::clicked, this, &CEnvSet::OnImageQuality);
    connect(newOwner, &QPushButton::clicked, this, &CEnvSet::OnNewOwner);
    connect(m_editOwner, &QPushButton::clicked, this, &CEnvSet::OnEditOwner);
    connect(m_deleteOwner, &QPushButton::clicked, this, &CEnvSet::OnDeleteOwner);
    connect(m_owners, &CXListCtrl::checkboxClicked, this, &CEnvSet::OnOwnerCheckClicked);
    connect(m_owners, &QTreeWidget::itemSelectionChanged, this, &CEnvSet::UpdateEnabling);
}

// The counterpart of accept(): a setting handled in only one of the two would either show a wrong
// state or lose the user's choice. The release time and viewer path come from members set in the
// constructor, the rest mainly from m_settings.
void CEnvSet::LoadControls() {
    const EnvSettings& s = m_settings;
    m_enableRelease->setChecked(s.enableRelease != 0);
    m_releaseEdit->setText(QString::number(m_releaseTime));
    m_logfile->setChecked(s.enableLogfile != 0);
    (s.tiffByteOrderIntel ? m_intel : m_motorola)->setChecked(true);
    m_viewerLabel->setText(m_viewerPath);
    m_displayMode->setChecked(s.displayMode != 0);
    m_canEdit->setChecked(s.canEditImage != 0);
    m_autosave->setChecked(s.autosavePreview != 0);
    m_kd6->setChecked(s.kd6Compatible != 0);
    // The compatibility format exists from version 7 of the KVD library on.
    KVDCONVERTER::CKVDDecoder probe;
    // Only the enabling depends on the library version. The check mark still shows the stored
    // setting, and accept() stores it again even while the box is disabled.
    m_kd6->setEnabled(probe.m_apiVersion7 != 0);
    m_previewAll->setChecked(s.previewAll != 0);
    m_previewScale->setEditText(QString::number(s.previewScale));
    m_previewPosition->setCurrentIndex(s.previewPosition);
    for (int i = 0; i < 9; ++i)
        m_compression[i]->setCurrentIndex(*CompressionField(m_settings, i));
    // saveDocType is the index in this list. KVD comes last, as 3, so that TIFF, PDF and JPEG stay
    // 0, 1 and 2 whether it is offered or not.
    m_saveType->clear();
    m_saveType->addItems({QStringLiteral("TIFF"), QStringLiteral("PDF"), QStringLiteral("JPEG")});
    if (m_app.m_kvdAvailable)
        m_saveType->addItem(QStringLiteral("KVD"));
    m_saveType->setCurrentIndex(s.saveDocType);
    // Two characters may be typed; the placeholders "<space>" and "<NULL>" are only shown.
    m_csvJoin->setMaxLength(7);
    m_csvExtension->setMaxLength(4);
    // The field is limited twice, in characters and in bytes, since one character can take more
    // than one byte in the record.
    CByteLengthValidator::Apply(m_csvExtension, TextFieldBytes(TextField::TemplateExtension));
    m_csvLength->setMaxLength(3);
    m_csvLength->setText(QString::number(s.csvMaxFilenameLength));
    m_csvJoin->setText(JoinStringDisplay(s.csvCatString));
    m_csvExtension->setText(s.csvResultExt);
    (s.csvEnableCheckoutView ? m_checkoutView : m_checkoutNow)->setChecked(true);
    m_jpegQuality->setValue(PositionForJpegQuality(s.jpegQuality));
    m_strpatOnScan->setChecked(s.strpatOnScan != 0);
    m_strpatColour->setCurrentIndex(s.strpatPreview);
    // A set actionModeSpeed is item 0 and a cleared one item 1, the reverse of the usual 0 and 1;
    // accept() turns it back the same way.
    m_actionMode->setCurrentIndex(s.actionModeSpeed ? 0 : 1);
    // The box is the inverse of the setting: enableRawTransfer 0 shows as checked, and accept()
    // inverts it again.
    m_speed->setChecked(s.enableRawTransfer == 0);
    FillOwnerList();
    (s.selectAllFnameInMultiPage ? m_selectAll : m_selectOne)->setChecked(true);
    m_ocr->Load(s.ocrEnabled != 0, s.ocrLanguages);
    // Called directly because toggled fires only on a change: a box that loads unchecked, as it
    // was created, sends no signal and would leave its dependent fields enabled.
    UpdateEnabling();
}

// Rebuilds the rows from the model in the order of Names(), so that row r is entry r. The handlers
// pass row numbers to the model unchanged, so the list must never be sorted or filtered on its
// own.
void CEnvSet::FillOwnerList() {
    m_owners->DeleteAllRows();
    const QStringList names = m_ownerModel.Names();
    for (int r = 0; r < names.size(); ++r) {
        m_owners->InsertRow(r, names.at(r));
        m_owners->SetCellCheck(r, 0, r == m_ownerModel.Checked() ? 1 : 0);
    }
    // The only column fills the list less 2 pixels: a viewport of 200 gives 198. The lower bound
    // of 10 covers a viewport that has no useful width yet, as the first call comes before the
    // dialog is shown.
    m_owners->header()->resizeSection(0, std::max(10, m_owners->viewport()->width() - 2));
}

// Gives -1 when nothing is selected; otherwise the row is also the index into m_ownerModel.
int CEnvSet::SelectedOwnerRow() const {
    const QList<QTreeWidgetItem*> selected = m_owners->selectedItems();
    return selected.isEmpty() ? -1 : m_owners->indexOfTopLevelItem(selected.first());
}

// Works out all dependent states afresh from the present widgets, so it can serve several signals
// and be called repeatedly without harm.
void CEnvSet::UpdateEnabling() {
    m_releaseEdit->setEnabled(m_enableRelease->isChecked());
    m_releaseLabel->setEnabled(m_enableRelease->isChecked());
    m_previewScale->setEnabled(!m_previewAll->isChecked());
    m_previewPosition->setEnabled(!m_previewAll->isChecked());
    m_strpatColour->setEnabled(m_strpatOnScan->isChecked());
    // Selection alone decides here. Whether the model permits a deletion is asked on the click, so
    // that the user gets a message with the reason.
    const bool selected = SelectedOwnerRow() >= 0;
    m_editOwner->setEnabled(selected);
    m_deleteOwner->setEnabled(selected);
}

void CEnvSet::OnOwnerCheckClicked(int row, int) {
    // Exactly one owner stays checked: a newly checked row takes the check, an unchecked one
    // gets it back.
    m_ownerModel.ClickCheck(row);
    // All rows are written because one click can affect two of them. With row 0 checked, clicking
    // row 2 sets row 2 and clears row 0; clicking row 0 itself sets it again.
    for (int r = 0; r < m_owners->RowCount(); ++r)
        m_owners->SetCellCheck(r, 0, r == m_ownerModel.Checked() ? 1 : 0);
}

void CEnvSet::OnNewOwner() {
    // CanAdd() gives 0 when a name may be added, otherwise the id of the message to show. Asking
    // before the dialog opens spares the user typing a name that would be refused.
    if (const int id = m_ownerModel.CanAdd()) {
        AppMessageBoxId(id, MB_OK);
        return;
    }
    CNewOwnerDlg dlg(QString(), this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_ownerModel.Add(dlg.Name());
    FillOwnerList();
}

void CEnvSet::OnEditOwner() {
    const int row = SelectedOwnerRow();
    if (row < 0)
        return;
    CNewOwnerDlg dlg(m_ownerModel.Names().value(row), this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_ownerModel.Rename(row, dlg.Name());
    // Only one text changes, so the list is not rebuilt and keeps its selection. Note the argument
    // order: column before row here, whereas SetCellCheck() takes the row first.
    m_owners->SetCellText(0, row, dlg.Name());
}

void CEnvSet::OnDeleteOwner() {
    // Like CanAdd(), this gives 0 or a message id. It comes before the selection test and the
    // question, so nobody confirms a deletion that cannot take place.
    if (const int id = m_ownerModel.CanDelete()) {
        AppMessageBoxId(id, MB_OK);
        return;
    }
    const int row = SelectedOwnerRow();
    if (row < 0)
        return;
    // No is the default button, and any answer other than Yes leaves the owner in place.
    if (AppMessageBoxId(165, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) != IDYES)
        return;
    m_ownerModel.Delete(row);
    FillOwnerList();
    // Rebuilding the list can change the selection, so the edit and delete buttons are set again.
    UpdateEnabling();
}

void CEnvSet::OnBrowseViewer() {
    // A viewer is a program: the dialog lists folders and executable files only, whatever their
    // names, and starts where the present viewer lies or where the last one was chosen.
    QFileDialog dialog(this, LoadResString(507));
    dialog.setObjectName(QStringLiteral("viewerDialog"));
    // Qt's own dialog applies the QDir filter set below; a native one may not.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // AllDirs lists folders without applying the name filter to them, so the user can still walk
    // through the tree.
    dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    // Keeps only the description in front of " (" and lets every name match: a string such as
    // "Programs (*.exe)" would become "Programs (*)".
    dialog.setNameFilter(LoadResString(217).section(QStringLiteral(" ("), 0, 0) + QStringLiteral(" (*)"));
    const QFileInfo current(m_viewerPath);
    // A stored path whose file is gone fails isFile() and falls through to the remembered folder.
    if (!m_viewerPath.isEmpty() && current.isFile()) {
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.fileName());
    } else {
        dialog.setDirectory(CDialogFolders::StartFolder(kViewerDialogKind));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().first();
    // Remembered before the check below, so that after a refused file the folder is still known
    // for the next try.
    CDialogFolders::Remember(kViewerDialogKind, file);
    const QFileInfo chosen(file);
    // A name can also be typed into the dialog, so the filter does not guarantee an executable
    // file. A refusal leaves the former viewer in place.
    if (!chosen.isFile() || !chosen.isExecutable()) {
        AppMessageBoxId(kMsgNotExecutable, MB_OK | MB_ICONWARNING, file);
        return;
    }
    m_viewerPath = file;
    m_viewerLabel->setText(file);
}

void CEnvSet::OnTextStamp(bool scan) {
    // The dialog edits a local copy, so cancelling leaves the application's record as it was. On
    // OK the copy goes to the application object and to the store together, which keeps the two
    // equal.
    StringPatternRec record = scan ? m_app.m_StringPatternRecScan : m_app.m_StringPatternRecViewer;
    if (!SettingsDialogs().textStampSettings(this, record))
        return;
    (scan ? m_app.m_StringPatternRecScan : m_app.m_StringPatternRecViewer) = record;
    CSettingsStore().PutBinary(QStringLiteral("Settings"),
                               scan ? QStringLiteral("StringPatternRecScan")
                                    : QStringLiteral("StringPatternRecViewer"),
                               StringPatternRecToBytes(record));
}

void CEnvSet::OnImageQuality() {
    CEnvImgQDlg dlg(m_app.m_imgQualityFilterType, m_app.m_imgDotRemovalBR, m_app.m_imgDotRemovalGC, this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Values are taken over only after OK, each one into the application object and the store
    // alike. Keys count from 1 while the array counts from 0: entry 0 is stored as
    // imgQualityFilterType1 and entry 7 as imgQualityFilterType8.
    CSettingsStore store;
    for (int i = 0; i < 8; ++i) {
        m_app.m_imgQualityFilterType[i] = dlg.m_filterTypes[i];
        store.PutInt(QStringLiteral("Settings"), QStringLiteral("imgQualityFilterType%1").arg(i + 1),
                     dlg.m_filterTypes[i]);
    }
    m_app.m_imgDotRemovalBR = dlg.m_dotRemovalBR;
    m_app.m_imgDotRemovalGC = dlg.m_dotRemovalGC;
    store.PutInt(QStringLiteral("Settings"), QStringLiteral("imgDotRemovalBR"), dlg.m_dotRemovalBR);
    store.PutInt(QStringLiteral("Settings"), QStringLiteral("imgDotRemovalGC"), dlg.m_dotRemovalGC);
}

void CEnvSet::Refuse(QLineEdit* edit, int messageId, const QString& arg1, const QString& arg2) {
    // The message comes first: focus set before it would move to the message box while that is
    // open.
    AppMessageBoxId(messageId, MB_OK | MB_ICONWARNING, arg1, arg2);
    // The field keeps what the user typed; focused and selected, it shows which one is meant.
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

// Runs in three stages: correct the edits, check them, then store. The first failing check reports
// its field and returns without reaching QDialog::accept(), so the dialog stays open with
// m_settings unchanged and the user can correct the entry.
void CEnvSet::accept() {
    // Leaving an edit by pressing OK corrects it as leaving it any other way does.
    emit m_previewScale->lineEdit()->editingFinished();
    emit m_csvJoin->editingFinished();

    // Every field is checked before any is taken over.
    int csvLength = 0;
    // Each check returns 0 or a message id and hands its result back through the second argument.
    // The results wait in locals, because a later field may still be refused.
    if (const int id = CheckCsvMaxLength(m_csvLength->text(), csvLength))
        return Refuse(m_csvLength, id);
    QString join;
    if (const int id = CheckJoinString(m_csvJoin->text(), join))
        return Refuse(m_csvJoin, id);
    QString extension;
    if (const int id = CheckResultExtension(m_csvExtension->text(), extension))
        return Refuse(m_csvExtension, id);
    // The release time is refused while it can be edited; a disabled field that holds no valid
    // time keeps the stored one.
    int releaseTime = m_settings.releaseTime;
    // The check runs even with the box unchecked, as it also delivers the time; only the refusal
    // depends on the box. A valid time typed before the box was cleared is therefore still stored.
    if (const int id = CheckReleaseTime(m_releaseEdit->text(), releaseTime);
        id && m_enableRelease->isChecked())
        return Refuse(m_releaseEdit, id, QString::number(kMinReleaseTime), QString::number(kMaxReleaseTime));
    // This check covers the whole group and names no single edit, so there is no field to pass to
    // Refuse().
    if (const int id = m_ocr->Check()) {
        AppMessageBoxId(id, MB_OK | MB_ICONWARNING);
        return;
    }

    EnvSettings& s = m_settings;
    // Saved before canEditImage is overwritten, for the comparison further down.
    const int canEditBefore = s.canEditImage;
    s.enableRelease = m_enableRelease->isChecked() ? 1 : 0;
    s.enableLogfile = m_logfile->isChecked() ? 1 : 0;
    s.tiffByteOrderIntel = m_intel->isChecked() ? 1 : 0;
    s.externalViewer = m_viewerPath;
    s.scannerDevice = m_scanner->Choice();
    s.scannerStallSeconds = m_scanner->StallSeconds();
    for (int i = 0; i < 9; ++i)
        *CompressionField(s, i) = m_compression[i]->currentIndex();
    s.displayMode = m_displayMode->isChecked() ? 1 : 0;
    s.canEditImage = m_canEdit->isChecked() ? 1 : 0;
    s.autosavePreview = m_autosave->isChecked() ? 1 : 0;
    s.kd6Compatible = m_kd6->isChecked() ? 1 : 0;
    // Appears only if m_imageDocCount is above 0 and the setting really changed, say from 1 to 0.
    // It merely informs: storing goes on after it.
    if (m_app.m_imageDocCount > 0 && s.canEditImage != canEditBefore)
        AppMessageBoxId(216, MB_OK | MB_ICONINFORMATION);
    s.previewAll = m_previewAll->isChecked() ? 1 : 0;
    // Clamped here as well, so the stored value does not depend on the handler having corrected
    // the text.
    s.previewScale = ClampPreviewScale(m_previewScale->currentText().toInt());
    s.previewPosition = m_previewPosition->currentIndex();
    s.saveDocType = m_saveType->currentIndex();
    s.csvMaxFilenameLength = csvLength;
    s.csvCatString = join;
    s.csvResultExt = extension;
    s.csvEnableCheckoutView = m_checkoutView->isChecked() ? 1 : 0;
    s.jpegQuality = JpegQualityForPosition(m_jpegQuality->value());
    s.strpatOnScan = m_strpatOnScan->isChecked() ? 1 : 0;
    s.strpatPreview = m_strpatColour->currentIndex();
    s.actionModeSpeed = m_actionMode->currentIndex() == 0 ? 1 : 0;
    s.enableRawTransfer = m_speed->isChecked() ? 0 : 1;
    s.ownerNames = m_ownerModel.Names();
    // Without owners there is no checked row to store, so defaultOwnerIndex keeps its former
    // value.
    if (!s.ownerNames.isEmpty())
        s.defaultOwnerIndex = m_ownerModel.Checked();
    s.selectAllFnameInMultiPage = m_selectAll->isChecked() ? 1 : 0;
    s.releaseTime = releaseTime;
    s.ocrEnabled = m_ocr->Enabled() ? 1 : 0;
    s.ocrLanguages = m_ocr->Languages();
    // Comes last because it closes the dialog and ends exec(): by then all settings are in place
    // for the caller.
    QDialog::accept();
}
