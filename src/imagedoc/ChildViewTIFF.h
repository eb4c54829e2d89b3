#pragma once

#include "platform/Document.h"
#include "platform/ChildFrameBase.h"

// The MDI child window of an image document.
class CChildViewTIFF : public CChildFrameBase {
    Q_OBJECT
public:
    explicit CChildViewTIFF(QWidget* parent = nullptr);
};
