#pragma once

#include <QSplitter>

// A splitter of one row whose first column (the thumbnail column of the image windows) can be
// hidden and shown again. It keeps track of the active pane: commands go to the pane that is
// active, and hiding the first column hands that role to the pane beside it.
class CMultiSplitterWnd : public QSplitter {
    Q_OBJECT
public:
    explicit CMultiSplitterWnd(QWidget* parent = nullptr);

    // Hides column 0; the active pane moves off it.
    void HideColumn();
    // Shows the hidden column again at the thumbnail width + 50; nothing when none is hidden.
    void ShowColumn();

    // The column shown count (the hidden column is not counted).
    int ColumnCount() const;
    // The active pane's column (-1 when there are no panes).
    int ActiveColumn() const { return m_activeCol; }
    QWidget* ActivePane() const;
    void SetActivePane(int column);

    int m_hiddenCol = -1; // the hidden column, -1 when none

signals:
    void activePaneChanged(QWidget* pane);

protected:
    void childEvent(QChildEvent* event) override;

private:
    int m_activeCol = -1;
};
