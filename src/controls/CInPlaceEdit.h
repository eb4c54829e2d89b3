#pragma once

#include "controls/CInPlaceEditor.h"

#include <QLineEdit>

// The one-line editor a CComboListCtrl opens over a cell. Enter ends the edit, Escape ends it
// with the cell's text as it was; typed characters outside the allowed ones are refused.
class CInPlaceEdit : public CInPlaceEditor<QLineEdit> {
    Q_OBJECT
public:
    explicit CInPlaceEdit(CComboListCtrl* list);

    void Start(int row, int column, const QString& allowedChars, const QString& initialText,
               const QRect& rect);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QString EditedText() const override { return text(); }

private:
    QString m_allowedChars;
};
