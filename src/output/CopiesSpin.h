#pragma once

class QSpinBox;
class QWidget;

// A copies edit of at most two digits with its spin range.
QSpinBox* MakeCopiesSpin(QWidget* parent, int minimum, int value);
