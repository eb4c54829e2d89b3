#pragma once

#include "controls/CInPlaceEditor.h"

#include <QComboBox>

// The drop-down list a CComboListCtrl opens over a cell of a combo column. Enter or closing the
// drop-down ends the edit with the chosen item, Escape with the cell's text as it was.
class CInPlaceCombo : public CInPlaceEditor<QComboBox> {
    Q_OBJECT
public:
    explicit CInPlaceCombo(CComboListCtrl* list);

    void Start(int row, int column, const QStringList& items, const QString& initialText, const QRect& rect);

    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QString EditedText() const override { return currentText(); }
};
