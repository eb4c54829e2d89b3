#pragma once

#include "controls/CMyCustomEdit.h"

#include <functional>

class QAbstractSlider;
class QObject;

// The number field of the scan-setting pages: the program's numeric edit that also tells its page
// when a key press changed its text (after the edit's own filtering and tidying) and when it lost
// the focus (after it tidied its text). The pages write the value into the parameter block they
// resolve at that moment instead of handing the edit a pointer into a block.
class CPageEdit : public CMyCustomEdit {
    Q_OBJECT
public:
    explicit CPageEdit(QWidget* parent = nullptr);

signals:
    void typed();
    void focusLost();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// Calls `handler` with the new position whenever the user (keyboard, mouse, wheel or a drag)
// moves the slider or spin, but not when the program sets its value.
void OnUserMove(QAbstractSlider* slider, QObject* context, std::function<void(int)> handler);

// Makes a vertical scroll bar the up-down (spin) control of a number field: up raises the value,
// and a move by the user writes the new value into the field. `context` owns the connection.
void SetUpSpin(QAbstractSlider* spin, CPageEdit* buddy, QObject* context);
