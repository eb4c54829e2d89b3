/*
 * Makes a spin box, setting its range first because setValue clamps to it.
 */
#include "output/CopiesSpin.h"

#include <QSpinBox>

QSpinBox* MakeCopiesSpin(QWidget* parent, int minimum, int value) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(minimum, 99); // two digits at most
    spin->setValue(value);
    return spin;
}
