#include "platform/WidgetMessageBoxes.h"

#include "platform/MessageBox.h"
#include "platform/ScreenFit.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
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

// The program ends from outside: each box up is answered as the end answers it.
void CloseOpenBoxes() {
    for (auto& [box, flags] : OpenBoxes())
        if (box)
            box->done(ButtonOf(MessageBoxEndedAnswer(flags)));
}

// A text taller than the screen allows (a long list of changes) is shown in a scroll area of the
// height that leaves room for the icon, the buttons and the frame, so that the box and its
// buttons stay on the screen; a shorter text is laid out as in any box.
void FitTextToScreen(QMessageBox& box) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const int at = grid && label ? grid->indexOf(label) : -1;
    if (at < 0)
        return;
    const QRect area = AvailableScreenArea(&box);
    const int frame = WindowFrameAllowance(&box).height();
    // Room for the buttons, margins and spacing of the box below and above the text.
    const int limit = std::max(area.height() - frame - 160, 120);
    const int needed = label->sizeHint().height();
    if (needed <= limit)
        return;
    int row = 0, column = 0, rows = 1, columns = 1;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    grid->removeWidget(label);
    auto* scroll = new QScrollArea(&box);
    scroll->setObjectName(QStringLiteral("velmora_msgbox_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    const int bar = box.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int width = std::min(label->sizeHint().width() + bar + 4, std::max(area.width() - 120, 200));
    scroll->setFixedSize(width, limit);
    grid->addWidget(scroll, row, column, rows, columns);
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
    FitTextToScreen(box);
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
