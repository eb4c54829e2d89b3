/*
 * Keeps three things in step: the five stored rotation words, the stored mode and the index that
 * up to two lists show. The words decide: a fixed item writes its pattern into them, the dialog
 * edits them, and DeriveIndex turns them back into an index.
 */
#include "scanviews/RotationBySizeControls.h"

#include "docparts/CRotateDlg.h"
#include "scanparam/ScanParam.h"

#include <QComboBox>
#include <algorithm>

// The row number is the list index and the m_rotationMode value at once, so the rows cannot be
// reordered on their own.
const std::array<RotationBySizeControls::Words, 4> RotationBySizeControls::kPatterns = {{
    {0, 0, 0, 0, 0},
    {0x09249249, 0x09249249, 0x49249249, 0x00001249, 0x01248249},
    {0x12492492, 0x12492492, 0x92492492, 0x00002492, 0x02490492},
    {0x24924924, 0x24924924, 0xE4924924, 0x00004924, 0x04920924},
}};

namespace {

void ShowIndex(QComboBox* list, int index) {
    if (list && index >= 0 && index < list->count())
        list->setCurrentIndex(index);
}

} // namespace

int RotationBySizeControls::DeriveIndex(const uint32_t (&words)[5]) {
    for (int i = 0; i < int(kPatterns.size()); ++i)
        if (std::equal(std::begin(words), std::end(words), kPatterns[size_t(i)].begin()))
            return i;
    return kBySizeIndex;
}

bool RotationBySizeControls::OnRotationBySize(CScanParam* params, QComboBox* list, QComboBox* mirror,
                                              QWidget* parent) {
    if (!params)
        return false;
    CRotateDlg dlg(parent);
    // The dialog works on its own copy, so Cancel leaves the parameters untouched.
    std::copy(std::begin(params->m_rotationBySize), std::end(params->m_rotationBySize),
              dlg.m_rotation.begin());
    if (dlg.exec() != QDialog::Accepted)
        return false;
    std::copy(dlg.m_rotation.begin(), dlg.m_rotation.end(), std::begin(params->m_rotationBySize));
    const int index = DeriveIndex(params->m_rotationBySize);
    params->m_rotationMode = index;
    // The list that opened the dialog shows the mode too, not only the other one.
    ShowIndex(list, index);
    ShowIndex(mirror, index);
    return true;
}

void RotationBySizeControls::OnSelchangeRotation(CScanParam* params, QComboBox* list, QComboBox* mirror,
                                                 QWidget* parent) {
    if (!params || !list)
        return;
    const int s = list->currentIndex();
    if (s >= 0 && s < int(kPatterns.size())) {
        std::copy(kPatterns[size_t(s)].begin(), kPatterns[size_t(s)].end(),
                  std::begin(params->m_rotationBySize));
    } else if (s == kBySizeIndex) {
        // No lists are passed, as the index is shown below on either outcome. With pattern 1
        // stored, item 4 chosen and Cancel pressed, DeriveIndex gives 1 and the list goes back to
        // item 1.
        OnRotationBySize(params, nullptr, nullptr, parent);
        // OK or Cancel: the list shows what the stored words now give.
        ShowIndex(list, DeriveIndex(params->m_rotationBySize));
    } else {
        return;
    }
    // The index is read again because s is still 4 even when the dialog's words turned out to
    // match a pattern.
    params->m_rotationMode = list->currentIndex();
    ShowIndex(mirror, list->currentIndex());
}
