#pragma once

#include "scanparam/PlaceholderFormView.h"

// The CSV job list form view. Stands in until its subsystem is built.
class CScanjobFormView : public CPlaceholderFormView {
    Q_OBJECT
public:
    explicit CScanjobFormView(CDocument* document, QWidget* parent = nullptr)
        : CPlaceholderFormView(document, QStringLiteral("CScanjobFormView"), parent) {}
};
