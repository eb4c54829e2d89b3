#pragma once

#include "platform/ChildFrameBase.h"
#include "platform/Document.h"

// The MDI child window of an image document.
class CChildViewTIFF : public CChildFrameBase {
    Q_OBJECT
public:
    explicit CChildViewTIFF(QWidget* parent = nullptr);
};
