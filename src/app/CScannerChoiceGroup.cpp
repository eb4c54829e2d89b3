#include "app/CScannerChoiceGroup.h"

#include "ui_ScannerChoiceGroup.h"

#include <QApplication>
#include <QPointer>
#include <QSet>
#include <QThread>

namespace {

// Look-ups still running when the application object goes are waited for then, before Qt and
// SANE are torn down: a thread left inside SANE while the process exits crashes it. The wait
// happens only at exit; a dialog closed during a look-up does not wait.
QSet<QThread*>& RunningLookups() {
    static QSet<QThread*> running;
    return running;
}

void WaitForRunningLookups() {
    // A look-up that still runs at exit is stopped, not waited for (a network backend may take
    // seconds); it then ends at once.
    if (!RunningLookups().isEmpty())
        praxssane::AbandonLookups();
    for (QThread* lookup : RunningLookups())
        lookup->wait();
    RunningLookups().clear();
}

} // namespace

CScannerChoiceGroup::CScannerChoiceGroup(const QString& stored, QWidget* parent)
    : QGroupBox(parent), m_ui(std::make_unique<Ui::ScannerChoiceGroup>()) {
    m_ui->setupUi(this);
    ShowEntries({}, QString());
    m_ui->scannerChoice->setCurrentIndex(CScannerChoiceRules::IndexOf(m_entries, stored));
    // Without the list the stored device is an entry of its own until the lookup has answered.
    if (!stored.isEmpty() && Choice() != stored) {
        m_entries.push_back({stored, stored});
        m_ui->scannerChoice->addItem(stored);
        m_ui->scannerChoice->setCurrentIndex(int(m_entries.size()) - 1);
    }
    connect(m_ui->scannerRescan, &QPushButton::clicked, this, &CScannerChoiceGroup::Rescan);
    Rescan();
}

CScannerChoiceGroup::~CScannerChoiceGroup() {
    if (m_busy)
        QApplication::restoreOverrideCursor();
}

QString CScannerChoiceGroup::Choice() const {
    const int i = m_ui->scannerChoice->currentIndex();
    return i >= 0 && i < int(m_entries.size()) ? m_entries[size_t(i)].saneName : QString();
}

void CScannerChoiceGroup::Rescan() {
    if (m_busy)
        return;
    m_busy = true;
    m_ui->scannerRescan->setEnabled(false);
    m_ui->scannerStatus->setText(QStringLiteral("スキャナーを検索しています..."));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    struct Answer {
        std::vector<praxssane::DeviceEntry> devices;
        std::string error;
        bool ok = false;
    };
    auto answer = std::make_shared<Answer>();
    // The thread only fills `answer`; the dialog takes it when the thread has finished (queued to the
    // UI thread). A dialog closed meanwhile leaves the thread to end on its own.
    QThread* lookup =
        QThread::create([answer] { answer->ok = praxssane::ListDevices(&answer->devices, &answer->error); });
    static const bool waitsAtExit = (qAddPostRoutine(WaitForRunningLookups), true);
    Q_UNUSED(waitsAtExit);
    RunningLookups().insert(lookup);
    QPointer<CScannerChoiceGroup> self(this);
    connect(lookup, &QThread::finished, lookup, [self, answer, lookup] {
        RunningLookups().remove(lookup);
        lookup->deleteLater();
        if (!self)
            return;
        self->m_busy = false;
        QApplication::restoreOverrideCursor();
        self->m_ui->scannerRescan->setEnabled(true);
        self->ShowEntries(answer->devices, answer->ok ? QString() : QString::fromStdString(answer->error));
        emit self->LookupFinished();
    });
    lookup->start();
}

void CScannerChoiceGroup::ShowEntries(const std::vector<praxssane::DeviceEntry>& found,
                                      const QString& error) {
    const QString current = m_entries.empty() ? QString() : Choice();
    m_entries = CScannerChoiceRules::Entries(found, current);
    m_ui->scannerChoice->clear();
    for (const ScannerChoiceEntry& e : m_entries)
        m_ui->scannerChoice->addItem(e.text);
    m_ui->scannerChoice->setCurrentIndex(CScannerChoiceRules::IndexOf(m_entries, current));
    if (!error.isEmpty())
        m_ui->scannerStatus->setText(QStringLiteral("スキャナーを検索できませんでした: %1").arg(error));
    else if (!m_busy)
        m_ui->scannerStatus->setText(QStringLiteral("%1 台のスキャナーが見つかりました。").arg(found.size()));
}
