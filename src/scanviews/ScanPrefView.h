#pragma once

#include "scanparam/PlaceholderFormView.h"

// The scan-settings form view. Stands in until its subsystem is built.
class CScanPrefView : public CPlaceholderFormView {
    Q_OBJECT
public:
    explicit CScanPrefView(CDocument* document, QWidget* parent = nullptr)
        : CPlaceholderFormView(document, QStringLiteral("CScanPrefView"), parent) {}
};
