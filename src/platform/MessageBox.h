#pragma once

#include <QString>
#include <functional>
#include <vector>

// Message boxes with the program's flags and answers. The numeric values follow the classic
// message-box convention so that code and stored settings can keep the program's numbers.
enum MbFlags : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00,
};

enum MbResult : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// What a box asks: its full text, caption, flags and the string id it came from (0 for free text).
struct MessageBoxRequest {
    QString text;
    QString caption;
    unsigned flags = MB_OK;
    int stringId = 0;
};

// The application name shown as the caption of boxes that name none.
void SetMessageBoxCaption(const QString& caption);
QString MessageBoxCaption();

// Shows a modal box and returns the button pressed (IDOK, IDYES ...). Callable from any thread:
// a box asked for on another thread is shown by the UI thread while the caller waits.
int AppMessageBox(const QString& text, unsigned flags = MB_OK | MB_ICONINFORMATION,
                  const QString& caption = QString());
// Same, with the text of a string-table id and "%1"/"%2" filled.
int AppMessageBoxId(int stringId, unsigned flags = MB_OK | MB_ICONINFORMATION,
                    const QString& arg1 = QString(), const QString& arg2 = QString());

// The number of boxes up at this moment (shown or being answered by a responder), counted on the
// UI thread. Work that must not run under a box (it could change what the box is about) waits
// while it is not 0.
int OpenMessageBoxCount();

// The program is ending from outside: every box up is closed with its ending answer
// (MessageBoxEndedAnswer), and every later box, on any thread, gets that answer at once without
// being shown.
void EndMessageBoxes();
bool MessageBoxesEnded();
// Test seam: boxes are shown again.
void ResumeMessageBoxesForTest();
// Closes the boxes the presenter has up with their closed answer (the windowed program installs
// one with its presenter). Runs on the UI thread.
using MessageBoxCloser = std::function<void()>;
void SetMessageBoxCloser(MessageBoxCloser closer);

// A responder answers boxes instead of showing them (tests install one). It runs on the UI
// thread. Passing an empty function hands boxes back to the presenter.
using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxResponder(MessageBoxResponder responder);

// Shows a box on screen and returns the button pressed (on the UI thread). The windowed program
// installs Qt's message box (InstallWidgetMessageBoxes). Without a presenter a box that no
// responder answers writes its caption and text to standard error and is answered as if closed:
// a start without windows (the command-line conversion) shows none.
using MessageBoxPresenter = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
// The answers of a box's buttons in their order (IDOK; IDYES, IDNO ...).
std::vector<int> MessageBoxAnswers(unsigned flags);
// The answer of a box closed without pressing a button: its cancel or no button, else its first.
int MessageBoxClosedAnswer(unsigned flags);
// The answer of a box when the program ends from outside: its cancel button where it has one,
// else its no button, else its first. Nothing is decided for a user who may be gone: a question
// to save or to discard (Yes/No/Cancel) is left open, and the end keeps the work instead.
int MessageBoxEndedAnswer(unsigned flags);
