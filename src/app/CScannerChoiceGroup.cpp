#include "app/CScannerChoiceGroup.h"

#include "ui_ScannerChoiceGroup.h"

#include "platform/StringTable.h"

#include <QApplication>
#include <QPointer>
#include <QSet>
#include <QThread>

namespace {

constexpr int kMsgTypedNameInvalid = 7453; // "SANE のデバイス名を入力してください ..."
constexpr int kMsgTypedOpening = 7454;     // "スキャナー %1 を開いています..."
constexpr int kMsgTypedRefused = 7455;     // "スキャナー %1 を開けませんでした: %2"
constexpr int kMsgTypedAdded = 7456;       // "スキャナー %1 を追加しました。"
constexpr int kMsgListFailed = 7976;       // "スキャナーを検索できませんでした: %1"
constexpr int kMsgFound = 7977;            // "%1 台のスキャナーが見つかりました。"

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
    m_ui->scannerStall->setRange(CScannerChoiceRules::kMinStallSeconds,
                                 CScannerChoiceRules::kMaxStallSeconds);
    m_ui->scannerStall->setValue(CScannerChoiceRules::kDefaultStallSeconds);
    ShowEntries(QString());
    m_ui->scannerChoice->setCurrentIndex(CScannerChoiceRules::IndexOf(m_entries, stored));
    // Without the list the stored device is an entry of its own until the lookup has answered.
    if (!stored.isEmpty() && Choice() != stored) {
        m_entries.push_back({stored, stored});
        m_ui->scannerChoice->addItem(stored);
        m_ui->scannerChoice->setCurrentIndex(int(m_entries.size()) - 1);
    }
    connect(m_ui->scannerRescan, &QPushButton::clicked, this, &CScannerChoiceGroup::Rescan);
    connect(m_ui->scannerTypedAdd, &QPushButton::clicked, this, &CScannerChoiceGroup::AddTyped);
    connect(m_ui->scannerTyped, &QLineEdit::returnPressed, this, &CScannerChoiceGroup::AddTyped);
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

void CScannerChoiceGroup::RunOffUiThread(std::function<void()> work, std::function<void()> done) {
    m_busy = true;
    m_ui->scannerRescan->setEnabled(false);
    m_ui->scannerTypedAdd->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The thread only runs `work`, which fills what `done` shows; `done` runs when the thread has
    // finished (queued to the UI thread). A dialog closed meanwhile leaves the thread to end on
    // its own.
    QThread* lookup = QThread::create(std::move(work));
    static const bool waitsAtExit = (qAddPostRoutine(WaitForRunningLookups), true);
    Q_UNUSED(waitsAtExit);
    RunningLookups().insert(lookup);
    QPointer<CScannerChoiceGroup> self(this);
    connect(lookup, &QThread::finished, lookup, [self, lookup, done = std::move(done)] {
        RunningLookups().remove(lookup);
        lookup->deleteLater();
        if (!self)
            return;
        self->m_busy = false;
        QApplication::restoreOverrideCursor();
        self->m_ui->scannerRescan->setEnabled(true);
        self->m_ui->scannerTypedAdd->setEnabled(true);
        done();
        emit self->LookupFinished();
    });
    lookup->start();
}

void CScannerChoiceGroup::Rescan() {
    if (m_busy)
        return;
    m_ui->scannerStatus->setText(QStringLiteral("スキャナーを検索しています..."));
    struct Answer {
        std::vector<praxssane::DeviceEntry> devices;
        std::string error;
        int status = 0;
        bool ok = false;
    };
    auto answer = std::make_shared<Answer>();
    RunOffUiThread(
        [answer] { answer->ok = praxssane::ListDevices(&answer->devices, &answer->error, &answer->status); },
        [this, answer] {
            m_found = answer->devices;
            ShowEntries(answer->ok ? QString()
                                   : CScannerChoiceRules::FailureText(answer->status,
                                                                      QString::fromStdString(answer->error)));
        });
}

void CScannerChoiceGroup::SetTypedText(const QString& text) {
    m_ui->scannerTyped->setText(text);
}

void CScannerChoiceGroup::AddTyped() {
    if (m_busy)
        return;
    const QString name = CScannerChoiceRules::TypedDevice(m_ui->scannerTyped->text());
    if (name.isEmpty()) {
        m_ui->scannerStatus->setText(LoadResString(kMsgTypedNameInvalid));
        return;
    }
    m_ui->scannerStatus->setText(LoadResString(kMsgTypedOpening, name));
    struct Answer {
        praxssane::DeviceEntry device;
        std::string error;
        int status = 0;
        bool ok = false;
    };
    auto answer = std::make_shared<Answer>();
    const std::string saneName = name.toStdString();
    RunOffUiThread(
        [answer, saneName] {
            answer->ok = praxssane::ProbeDevice(saneName, &answer->device, &answer->error, &answer->status);
        },
        [this, answer, name] {
            if (!answer->ok) {
                m_ui->scannerStatus->setText(LoadResString(
                    kMsgTypedRefused, name,
                    CScannerChoiceRules::FailureText(answer->status, QString::fromStdString(answer->error))));
                return;
            }
            CScannerChoiceRules::AddDevice(&m_typed, answer->device);
            ShowEntries(QString(), name);
            m_ui->scannerStatus->setText(LoadResString(kMsgTypedAdded, name));
        });
}

int CScannerChoiceGroup::StallSeconds() const {
    return m_ui->scannerStall->value();
}

void CScannerChoiceGroup::SetStallSeconds(int seconds) {
    m_ui->scannerStall->setValue(CScannerChoiceRules::StallSeconds(seconds));
}

void CScannerChoiceGroup::ShowEntries(const QString& error, const QString& choose) {
    const QString current = !choose.isEmpty() ? choose : m_entries.empty() ? QString() : Choice();
    std::vector<praxssane::DeviceEntry> shown = m_found;
    for (const praxssane::DeviceEntry& d : m_typed)
        CScannerChoiceRules::AddDevice(&shown, d);
    m_entries = CScannerChoiceRules::Entries(shown, current);
    m_ui->scannerChoice->clear();
    for (const ScannerChoiceEntry& e : m_entries)
        m_ui->scannerChoice->addItem(e.text);
    m_ui->scannerChoice->setCurrentIndex(CScannerChoiceRules::IndexOf(m_entries, current));
    if (!error.isEmpty())
        m_ui->scannerStatus->setText(LoadResString(kMsgListFailed, error));
    else if (!m_busy)
        m_ui->scannerStatus->setText(LoadResString(kMsgFound, QString::number(m_found.size())));
}
