#include "platform/MessageBox.h"

#include "platform/StringTable.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <mutex>

namespace {
std::mutex g_mutex;
MessageBoxResponder g_responder;
QString g_caption = QStringLiteral("Velmora v2.2");

int g_openBoxes = 0; // UI thread only

struct OpenBoxCount {
    OpenBoxCount() { ++g_openBoxes; }
    ~OpenBoxCount() { --g_openBoxes; }
    OpenBoxCount(const OpenBoxCount&) = delete;
    OpenBoxCount& operator=(const OpenBoxCount&) = delete;
};

int ShowOnUiThread(const MessageBoxRequest& req) {
    const OpenBoxCount open;
    MessageBoxResponder responder;
    {
        std::lock_guard lock(g_mutex);
        responder = g_responder;
    }
    if (responder)
        return responder(req);

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(req.caption);
    box.setText(req.text);
    switch (req.flags & MB_ICONMASK) {
    case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct Btn {
        QMessageBox::StandardButton std;
        int result;
    };
    std::vector<Btn> buttons;
    switch (req.flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {
            {QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MB_RETRYCANCEL:
        buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default:
        buttons = {{QMessageBox::Ok, IDOK}};
        break;
    }
    QMessageBox::StandardButtons set;
    for (const Btn& b : buttons)
        set |= b.std;
    box.setStandardButtons(set);
    const size_t def = (req.flags & MB_DEFMASK) >> 8;
    if (def < buttons.size())
        box.setDefaultButton(buttons[def].std);
    const int pressed = box.exec();
    for (const Btn& b : buttons)
        if (b.std == pressed)
            return b.result;
    // Closing the box counts as its cancel (or only) button.
    for (const Btn& b : buttons)
        if (b.result == IDCANCEL || b.result == IDNO)
            return b.result;
    return buttons.front().result;
}

int Show(const MessageBoxRequest& req) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return ShowOnUiThread(req);
    int result = IDCANCEL;
    QMetaObject::invokeMethod(
        app, [&] { result = ShowOnUiThread(req); }, Qt::BlockingQueuedConnection);
    return result;
}
} // namespace

void SetMessageBoxCaption(const QString& caption) {
    std::lock_guard lock(g_mutex);
    g_caption = caption;
}

QString MessageBoxCaption() {
    std::lock_guard lock(g_mutex);
    return g_caption;
}

int AppMessageBox(const QString& text, unsigned flags, const QString& caption) {
    MessageBoxRequest req;
    req.text = text;
    req.caption = caption.isEmpty() ? MessageBoxCaption() : caption;
    req.flags = flags;
    return Show(req);
}

int AppMessageBoxId(int stringId, unsigned flags, const QString& arg1, const QString& arg2) {
    MessageBoxRequest req;
    req.text = LoadResString(stringId, arg1, arg2);
    req.caption = MessageBoxCaption();
    req.flags = flags;
    req.stringId = stringId;
    return Show(req);
}

int OpenMessageBoxCount() {
    return g_openBoxes;
}

void SetMessageBoxResponder(MessageBoxResponder responder) {
    std::lock_guard lock(g_mutex);
    g_responder = std::move(responder);
}
