/*
 * Prints the test chart by putting it into a hot folder, the first step of the calibration. A
 * click on the print button checks the folder path, its media list and the paper in that order,
 * then builds a ticket and hands chart and ticket to PutTestChartInHotFolder. That function
 * returns a message id, which the page shows as it is. One time stamp ties the file names to the
 * ticket, and the chosen paper index is also kept in the sheet.
 */
#include "output/CCalibWizard1.h"

#include "base/AppPaths.h"
#include "base/FileUtils.h"
#include "base/RecordTextFields.h"
#include "controls/CByteLengthValidator.h"
#include "output/CCalibWizardSheet.h"
#include "outputcore/HotFolderSend.h"
#include "outputcore/JobTicket.h"
#include "outputcore/RipMediaList.h"
#include "platform/AtomicFileWriter.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "platform/WaitCursor.h"

#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

namespace {

CCalibWizard1::Clock g_clock = nullptr;

// The focus leaving the hot-folder combo's edit.
class FocusOutFilter : public QObject {
public:
    // As a child of its parent the filter is deleted with it, so a callback that captures the
    // parent does not outlive it.
    FocusOutFilter(QObject* parent, std::function<void()> fn) : QObject(parent), m_fn(std::move(fn)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut)
            m_fn();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_fn;
};

} // namespace

int PutTestChartInHotFolder(const QString& folder, const QString& stamp, const QString& chartFile,
                            const QByteArray& ticket) {
    const QString part = folder + QStringLiteral("/.testchart-") + stamp + QStringLiteral(".part");
    const QString target = folder + QStringLiteral("/testchart-") + stamp + QStringLiteral(".tif");
    const QString ticketFile = folder + QStringLiteral("/testchart-") + stamp + QStringLiteral(".xml");
    {
        // The braces close the probe before the copy writes to the same name. Failing here gives
        // 174, which tells an unwritable folder from a failed copy.
        QFile probe(part);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 174;
    }
    // The rename runs only after a successful copy and stays inside one folder, so the .tif name
    // does not appear while the chart is still being copied.
    if (!CopyFileWithProgress(chartFile, nullptr, part) ||
        std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(part);
        return 172;
    }
    if (!CAtomicFileWriter::WriteFile(ticketFile, ticket)) {
        // A chart without its ticket would be printed with the server's defaults.
        QFile::remove(target);
        return 172;
    }
    return 173;
}

void CCalibWizard1::SetClockForTest(Clock clock) {
    g_clock = clock;
}

CCalibWizard1::CCalibWizard1(CCalibWizardSheet* sheet) : QWizardPage(sheet), m_sheet(sheet) {
    setTitle(QStringLiteral("キャリブレーションウィザード  1 / 3"));
    m_intro = new QLabel(LoadResString(175) + LoadResString(176), this);
    m_intro->setObjectName(QStringLiteral("static1075"));
    m_intro->setWordWrap(true);
    m_hotFolder = new QComboBox(this);
    m_hotFolder->setObjectName(QStringLiteral("combo1073"));
    m_hotFolder->setEditable(true);
    m_hotFolder->setInsertPolicy(QComboBox::NoInsert);
    m_paper = new QComboBox(this);
    m_paper->setObjectName(QStringLiteral("combo1078"));
    // The position in this list, not the text, goes to the ticket and the sheet: 0, 1 or 2 in this
    // order. Reordering the papers would change what a number means.
    m_paper->addItems({QStringLiteral("普通紙"), QStringLiteral("マットコート紙"), QStringLiteral("光沢紙")});
    // No paper is preselected; -1 stops OnPrintTestChart with message 177 until one is picked.
    m_paper->setCurrentIndex(-1);
    m_print = new QPushButton(QStringLiteral("テストチャートをプリントする"), this);
    m_print->setObjectName(QStringLiteral("button1071"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("プリント先 Hot Folderサーバーパス："), m_hotFolder);
    form->addRow(QStringLiteral("用紙種類："), m_paper);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_intro);
    layout->addLayout(form);
    layout->addWidget(m_print, 0, Qt::AlignLeft);

    for (const hotFolderServerList& row : sheet->HotFolders())
        if (const QString path = FromFixed(row.serverPath); !path.isEmpty())
            m_hotFolder->addItem(path);
    m_hotFolder->setCurrentIndex(m_hotFolder->count() > 0 ? 0 : -1);
    m_hotFolder->lineEdit()->setMaxLength(128);
    CByteLengthValidator::Apply(m_hotFolder->lineEdit(), TextFieldBytes(TextField::HotFolderPath));
    m_hotFolder->lineEdit()->installEventFilter(new FocusOutFilter(this, [this] { CheckHotFolder(); }));

    // Connected after the index was set to -1, so filling the list does not write to the sheet;
    // later choices do.
    connect(m_paper, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_sheet->paperType = index; });
    connect(m_print, &QPushButton::clicked, this, &CCalibWizard1::OnPrintTestChart);
}

void CCalibWizard1::initializePage() {
    m_sheet->SetNavigation(false, true);
}

// Asks for the folder's media list as soon as the focus leaves the edit. The lists and the return
// value are dropped, because OnPrintTestChart loads them again and decides there.
void CCalibWizard1::CheckHotFolder() {
    const QString path = m_hotFolder->currentText().trimmed();
    if (path.isEmpty())
        return;
    hotFolderServerList record{};
    if (!StoreTextField<TextField::HotFolderPath>(record.serverPath, path))
        return; // the edit takes no more
    QStringList keys, values;
    LoadRipMediaList(record, keys, values);
}

QByteArray CCalibWizard1::BuildTestChartTicket(const QString& mainFile) const {
    return BuildTestChartTicketText(mainFile, GetTicketOwnerName(), m_paper->currentIndex());
}

void CCalibWizard1::OnPrintTestChart() {
    CWaitCursor wait;
    const QString path = m_hotFolder->currentText().trimmed();
    if (path.isEmpty()) {
        AppMessageBoxId(171, MB_OK | MB_ICONERROR);
        return;
    }
    hotFolderServerList record{};
    if (!StoreTextField<TextField::HotFolderPath>(record.serverPath, path)) {
        AppMessageBox(CByteLengthValidator::RefusalMessage(TextFieldBytes(TextField::HotFolderPath)),
                      MB_OK | MB_ICONERROR);
        return;
    }
    QStringList keys, values;
    // A result of 0 ends the print without a message from this method, before the paper is
    // checked.
    if (LoadRipMediaList(record, keys, values) == 0)
        return;
    if (m_paper->currentIndex() < 0) {
        AppMessageBoxId(177, MB_OK | MB_ICONERROR);
        return;
    }
    // Read once, because the ticket must name the very file that PutTestChartInHotFolder creates:
    // for a stamp S both use testchart-S.tif. A second reading of the clock could give another
    // name.
    const QString stamp = HotFolderStamp(g_clock ? g_clock() : QDateTime::currentDateTime());
    GetInstallPath(); // the chart is taken from the installation folder as it is now
    const int message = PutTestChartInHotFolder(
        HotFolderFolderPath(path), stamp, GetTestChartImagePath(),
        BuildTestChartTicket(QStringLiteral("testchart-") + stamp + QStringLiteral(".tif")));
    AppMessageBoxId(message, message == 173 ? (MB_OK | MB_ICONINFORMATION) : (MB_OK | MB_ICONERROR));
}

// No is the default button, so a stray Enter keeps the wizard open.
bool CCalibWizard1::OnQueryCancel() {
    return AppMessageBoxId(170, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}
