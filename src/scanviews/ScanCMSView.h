#pragma once

#include "scanparam/PlaceholderFormView.h"

// The simple colour copy form view. Stands in until its subsystem is built.
class CScanCMSView : public CPlaceholderFormView {
    Q_OBJECT
public:
    explicit CScanCMSView(CDocument* document, QWidget* parent = nullptr)
        : CPlaceholderFormView(document, QStringLiteral("CScanCMSView"), parent) {}
};
