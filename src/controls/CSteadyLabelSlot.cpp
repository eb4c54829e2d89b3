#include "controls/CSteadyLabelSlot.h"

#include "controls/CKeptBackground.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

#include <algorithm>

namespace {

// The layout, `top` or one nested in it, that holds the widget as one of its own items.
QLayout* HoldingLayout(QLayout* top, QWidget* widget) {
    if (!top)
        return nullptr;
    if (top->indexOf(widget) >= 0)
        return top;
    for (int i = 0; i < top->count(); ++i)
        if (QLayout* found = HoldingLayout(top->itemAt(i)->layout(), widget))
            return found;
    return nullptr;
}

} // namespace

CSteadyLabelSlot* CSteadyLabelSlot::Wrap(QLabel* label) {
    QWidget* parent = label ? label->parentWidget() : nullptr;
    if (!parent || label->wordWrap() || !HoldingLayout(parent->layout(), label))
        return nullptr;
    auto* slot = new CSteadyLabelSlot(label, parent);
    delete parent->layout()->replaceWidget(label, slot);
    slot->m_layout = HoldingLayout(parent->layout(), slot);
    const bool hidden = label->isHidden();
    slot->setGeometry(label->geometry());
    label->setParent(slot);
    label->setGeometry(slot->rect());
    label->show();
    slot->setVisible(!hidden);
    label->installEventFilter(slot);
    // Sizes asked while the parent's layout is about to be redone are the label's own.
    parent->installEventFilter(slot);
    return slot;
}

CSteadyLabelSlot::CSteadyLabelSlot(QLabel* label, QWidget* parent)
    : QWidget(parent), m_label(label), m_hint(label->sizeHint()), m_minimum(label->minimumSizeHint()) {
    setSizePolicy(label->sizePolicy());
    CKeptBackground::Keep(this);
}

void CSteadyLabelSlot::SetText(const QString& text) {
    if (m_label->text() == text)
        return;
    m_label->setText(text);
    Refit();
}

CSteadyLabelSlot::Sizes CSteadyLabelSlot::LabelSizes() {
    constexpr int kKeptTexts = 32;
    if (m_known.size() >= kKeptTexts || m_label->margin() != m_knownMargin ||
        m_label->indent() != m_knownIndent) {
        m_known.clear();
        m_knownMargin = m_label->margin();
        m_knownIndent = m_label->indent();
    }
    const QString text = m_label->text();
    const auto found = m_known.constFind(text);
    if (found != m_known.constEnd())
        return *found;
    const Sizes sizes{m_label->sizeHint(), m_label->minimumSizeHint()};
    m_known.insert(text, sizes);
    return sizes;
}

void CSteadyLabelSlot::Refit() {
    const auto [hint, minimum] = LabelSizes();
    if (hint == m_hint && minimum == m_minimum)
        return;
    bool counts = hint.height() != m_hint.height() || minimum.height() != m_minimum.height();
    if (!counts && sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
        const int widest = std::max({hint.width(), minimum.width(), m_hint.width(), m_minimum.width()});
        const int others = WidthOthersNeed();
        counts = others < 0 || widest > others;
    }
    if (counts)
        Report({hint, minimum});
}

void CSteadyLabelSlot::Report(const Sizes& sizes) {
    m_hint = sizes.hint;
    m_minimum = sizes.minimum;
    updateGeometry();
}

int CSteadyLabelSlot::WidthOthersNeed() const {
    const auto* box = qobject_cast<const QBoxLayout*>(m_layout.data());
    if (!box || (box->direction() != QBoxLayout::TopToBottom && box->direction() != QBoxLayout::BottomToTop))
        return -1;
    // The layout is at least as wide as the widest minimum and the widest size hint of its
    // items; a width up to the smaller of the two changes neither.
    int minimum = 0, hint = 0;
    for (int i = 0; i < box->count(); ++i) {
        QLayoutItem* item = box->itemAt(i);
        if (item->widget() == this)
            continue;
        minimum = std::max(minimum, item->minimumSize().width());
        hint = std::max(hint, item->sizeHint().width());
    }
    return std::min(minimum, hint);
}

bool CSteadyLabelSlot::event(QEvent* event) {
    // The label asks its parent for a relayout whenever its sizes may have changed.
    if (event->type() == QEvent::LayoutRequest)
        Refit();
    return QWidget::event(event);
}

void CSteadyLabelSlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_label->setGeometry(rect());
}

bool CSteadyLabelSlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_label) {
        switch (event->type()) {
        case QEvent::ShowToParent:
            show();
            break;
        case QEvent::HideToParent:
            hide();
            break;
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::ContentsRectChange:
            m_known.clear();
            Refit();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::LayoutRequest) {
        // Whatever else changed, the layout about to be redone counts the label's sizes as they
        // are now.
        m_known.clear();
        const Sizes sizes = LabelSizes();
        if (sizes.hint != m_hint || sizes.minimum != m_minimum)
            Report(sizes);
    }
    return QWidget::eventFilter(watched, event);
}
