/*
 * Gives each message box an answer: from an installed responder, else from the presenter, else by
 * writing the text to standard error. The App functions build a request, Show settles which thread
 * handles it, and ShowOnUiThread picks who answers. Once the end flag is set, new requests skip
 * all that and get their ending answer. The installed functions and the caption are shared between
 * threads, so they are read and replaced under one mutex.
 */
#include "platform/MessageBox.h"

#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
// Guards the caption and the three installed functions. It is held only to copy or replace them,
// never while one runs: a responder may itself call MessageBoxCaption, which would deadlock on
// this non-recursive mutex.
std::mutex g_mutex;
MessageBoxResponder g_responder;
MessageBoxPresenter g_presenter;
QString g_caption = QStringLiteral("Velmora v2.2");

MessageBoxCloser g_closer;
std::atomic<bool> g_ended{false};

int g_openBoxes = 0; // UI thread only

// Counts a box for as long as the object lives, so every return path lowers the count again.
// Copying is barred because a copy would lower the count without having raised it.
struct OpenBoxCount {
    OpenBoxCount() { ++g_openBoxes; }
    ~OpenBoxCount() { --g_openBoxes; }
    OpenBoxCount(const OpenBoxCount&) = delete;
    OpenBoxCount& operator=(const OpenBoxCount&) = delete;
};

int TellOnStandardError(const MessageBoxRequest& req, int answer);

int TellOnStandardError(const MessageBoxRequest& req) {
    return TellOnStandardError(req, MessageBoxClosedAnswer(req.flags));
}

// A box of an ending program: told on standard error and answered as the end answers it.
int TellEnded(const MessageBoxRequest& req) {
    return TellOnStandardError(req, MessageBoxEndedAnswer(req.flags));
}

int ShowOnUiThread(const MessageBoxRequest& req) {
    // A box asked for before the end and shown after it.
    if (g_ended.load())
        return TellEnded(req);
    // Covers responder, presenter and standard error alike. A box asked for from inside another
    // one's event loop raises the count to 2.
    const OpenBoxCount open;
    MessageBoxResponder responder;
    MessageBoxPresenter presenter;
    {
        std::lock_guard lock(g_mutex);
        responder = g_responder;
        presenter = g_presenter;
    }
    if (responder)
        return responder(req);
    if (presenter)
        return presenter(req);
    // No window can show it: the text goes where a command-line user sees it.
    return TellOnStandardError(req);
}

int TellOnStandardError(const MessageBoxRequest& req, int answer) {
    // The converted byte arrays are temporaries that live until the call ends, so their pointers
    // stay valid for it.
    std::fprintf(stderr, "%s: %s\n", req.caption.toLocal8Bit().constData(),
                 req.text.toLocal8Bit().constData());
    return answer;
}

int Show(const MessageBoxRequest& req) {
    // An ending program shows nothing: the box gets its safe answer on the thread that asked.
    if (g_ended.load())
        return TellEnded(req);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Without an application no window can be made (the presenter's box would be made on
        // whatever thread asked); a responder still answers.
        MessageBoxResponder responder;
        {
            std::lock_guard lock(g_mutex);
            responder = g_responder;
        }
        return responder ? responder(req) : TellOnStandardError(req);
    }
    // A blocking queued call to the caller's own thread would deadlock, so the UI thread goes
    // straight on.
    if (QThread::currentThread() == app->thread())
        return ShowOnUiThread(req);
    int result = IDCANCEL;
    // Capturing by reference is sound because this thread waits until the call is over. The caller
    // must hold no lock the UI thread needs meanwhile.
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

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(g_mutex);
    g_presenter = std::move(presenter);
}

std::vector<int> MessageBoxAnswers(unsigned flags) {
    // Icon and default-button bits are masked off: MB_YESNO | MB_ICONQUESTION is 0x24, which
    // leaves 0x4. Unknown types fall to IDOK, so the list is never empty and front() is valid on
    // it.
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int MessageBoxClosedAnswer(unsigned flags) {
    const std::vector<int> answers = MessageBoxAnswers(flags);
    // The first match in button order wins, so Yes/No/Cancel gives IDNO here, while
    // MessageBoxEndedAnswer gives IDCANCEL for it.
    for (int a : answers)
        if (a == IDCANCEL || a == IDNO)
            return a;
    return answers.front();
}

int MessageBoxEndedAnswer(unsigned flags) {
    const std::vector<int> answers = MessageBoxAnswers(flags);
    for (int wanted : {int(IDCANCEL), int(IDNO)})
        if (std::find(answers.begin(), answers.end(), wanted) != answers.end())
            return wanted;
    return answers.front();
}

int OpenMessageBoxCount() {
    return g_openBoxes;
}

void SetMessageBoxResponder(MessageBoxResponder responder) {
    std::lock_guard lock(g_mutex);
    g_responder = std::move(responder);
}

void EndMessageBoxes() {
    // Set before the closer runs, so a box asked for while the open ones are closing is answered
    // at once instead of shown.
    g_ended.store(true);
    MessageBoxCloser closer;
    {
        std::lock_guard lock(g_mutex);
        closer = g_closer;
    }
    if (closer)
        closer();
}

bool MessageBoxesEnded() {
    return g_ended.load();
}

void ResumeMessageBoxesForTest() {
    g_ended.store(false);
}

void SetMessageBoxCloser(MessageBoxCloser closer) {
    std::lock_guard lock(g_mutex);
    g_closer = std::move(closer);
}
