#pragma once

#include "scanparam/PlaceholderFormView.h"

// The check-out form view. Stands in until its subsystem is built.
class CCheckoutFormView : public CPlaceholderFormView {
    Q_OBJECT
public:
    explicit CCheckoutFormView(CDocument* document, QWidget* parent = nullptr)
        : CPlaceholderFormView(document, QStringLiteral("CCheckoutFormView"), parent) {}
};
