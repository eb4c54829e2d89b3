#include "imagedoc/ChildViewTIFF.h"

CChildViewTIFF::CChildViewTIFF(QWidget* parent) : CChildFrameBase(parent) {
    setObjectName(QStringLiteral("CChildViewTIFF"));
}
