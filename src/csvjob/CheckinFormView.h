#pragma once

#include "scanparam/PlaceholderFormView.h"

// The check-in form view. Stands in until its subsystem is built.
class CCheckinFormView : public CPlaceholderFormView {
    Q_OBJECT
public:
    explicit CCheckinFormView(CDocument* document, QWidget* parent = nullptr)
        : CPlaceholderFormView(document, QStringLiteral("CCheckinFormView"), parent) {}
};
