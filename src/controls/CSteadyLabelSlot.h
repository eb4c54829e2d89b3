#pragma once

#include <QHash>
#include <QPointer>
#include <QSize>
#include <QWidget>

class QLabel;
class QLayout;

// The place in a layout of a one-line label whose text changes often (a status line). The label
// fills the slot, which has no layout of its own, so that a new text starts no relayout of the
// form and of every layout above it when the layout would come out the same: when the label's widths, before
// and after, are at most what the other items of a top-to-bottom layout need anyway, or when its size policy
// ignores its width. Any other change of its sizes is told at once, and a relayout for any other cause always
// counts the label's sizes as they are, so the label stays whole and where it was, and keeps its own look.
// Hiding or showing the label hides or shows the slot.
// The slot paints what lies behind it itself (CKeptBackground), so that a new text repaints the
// slot and the label only, not every widget below them.
class CSteadyLabelSlot : public QWidget {
    Q_OBJECT
public:
    // Puts the label into a new slot that takes its place in its parent's layout. Nothing (the
    // label stays as it is) when the label is in no layout or wraps its words.
    static CSteadyLabelSlot* Wrap(QLabel* label);

    QLabel* Label() const { return m_label; }
    // Sets the label's text; the same text again costs nothing. A text set on the label itself
    // is fitted as its change reaches the slot (as the plain label's reached its layout).
    void SetText(const QString& text);

    QSize sizeHint() const override { return m_hint; }
    QSize minimumSizeHint() const override { return m_minimum; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CSteadyLabelSlot(QLabel* label, QWidget* parent);
    struct Sizes {
        QSize hint, minimum;
    };
    // The label's sizes for its text. A status line goes through a few texts again and again, so
    // the sizes of the texts shown are kept (a few dozen at most) while the label's font, style,
    // margins and indent stay as they were.
    Sizes LabelSizes();
    // Tells the layout of the label's new sizes when they can change how it comes out.
    void Refit();
    // Takes the label's sizes (as LabelSizes gave them) and has the layout ask for them again.
    void Report(const Sizes& sizes);
    // The width up to which the label's widths leave its layout's sizes as they are: the widest
    // the other items need at least, in a layout that lines its items from top to bottom; -1 for
    // any other layout (every width counts).
    int WidthOthersNeed() const;

    QLabel* m_label;
    QPointer<QLayout> m_layout; // the layout holding the slot as one of its items
    // The sizes the layout holds for the slot.
    QSize m_hint, m_minimum;
    QHash<QString, Sizes> m_known; // the label's sizes by text
    int m_knownMargin = 0, m_knownIndent = 0;
};
