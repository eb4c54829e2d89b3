#include "platform/WidgetMessageBoxes.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <utility>
#include <vector>

namespace {

QMessageBox::StandardButton ButtonOf(int answer) {
    switch (answer) {
    case IDCANCEL:
        return QMessageBox::Cancel;
    case IDABORT:
        return QMessageBox::Abort;
    case IDRETRY:
        return QMessageBox::Retry;
    case IDIGNORE:
        return QMessageBox::Ignore;
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

// The boxes up, innermost last, with their flags (UI thread only).
std::vector<std::pair<QPointer<QMessageBox>, unsigned>>& OpenBoxes() {
    static std::vector<std::pair<QPointer<QMessageBox>, unsigned>> boxes;
    return boxes;
}

void CloseOpenBoxes() {
    for (auto& [box, flags] : OpenBoxes())
        if (box)
            box->done(ButtonOf(MessageBoxClosedAnswer(flags)));
}

int ShowWidgetMessageBox(const MessageBoxRequest& req) {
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
    const std::vector<int> answers = MessageBoxAnswers(req.flags);
    QMessageBox::StandardButtons set;
    for (int a : answers)
        set |= ButtonOf(a);
    box.setStandardButtons(set);
    const size_t def = (req.flags & MB_DEFMASK) >> 8;
    if (def < answers.size())
        box.setDefaultButton(ButtonOf(answers[def]));
    OpenBoxes().emplace_back(&box, req.flags);
    const int pressed = box.exec();
    OpenBoxes().pop_back();
    for (int a : answers)
        if (ButtonOf(a) == pressed)
            return a;
    // Closing the box counts as its cancel (or only) button.
    return MessageBoxClosedAnswer(req.flags);
}

} // namespace

void InstallWidgetMessageBoxes() {
    SetMessageBoxPresenter(ShowWidgetMessageBox);
    SetMessageBoxCloser(CloseOpenBoxes);
}
