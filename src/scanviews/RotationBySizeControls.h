#pragma once

#include <array>
#include <cstdint>

class CScanParam;
class QComboBox;
class QWidget;

// The rotation controls of the scan views and the preview dialog: list 1034 with its five items
// ("無し", "全て 90°", "全て180°", "全て270°", "サイズ別") and button 1033, which opens CRotateDlg.
// The choice lives in m_rotationMode and the five words of m_rotationBySize of the parameters in
// force. The list the user works with and a second list (the preview dialog's, or the view's) are
// kept at the same index.
class RotationBySizeControls {
public:
    using Words = std::array<uint32_t, 5>;
    static constexpr int kBySizeIndex = 4;
    // The patterns of items 0 to 3.
    static const std::array<Words, 4> kPatterns;

    // 0 when all words are 0, 1 to 3 when they equal that item's pattern, else 4.
    static int DeriveIndex(const uint32_t (&words)[5]);

    // Selection change of list: items 0 to 3 write their pattern; item 4 runs OnRotationBySize and
    // then shows the index the stored words give. m_rotationMode takes the list's index and
    // mirror (may be null) shows it too.
    static void OnSelchangeRotation(CScanParam* params, QComboBox* list, QComboBox* mirror, QWidget* parent);
    // Button 1033: CRotateDlg on the stored words; on OK the words are stored, the index derived
    // into m_rotationMode and shown in list and mirror (either may be null). True on OK.
    static bool OnRotationBySize(CScanParam* params, QComboBox* list, QComboBox* mirror, QWidget* parent);
};
