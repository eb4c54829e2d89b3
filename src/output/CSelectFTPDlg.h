#pragma once

#include "outputcore/OutputDestinations.h"

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

// The print settings of the scan settings: one common destination with its copies, or
// distribution by read size (A0 to A4) to up to three destinations. Edits the 25 numbers of the
// scan parameters' LPR block; numbers 3, 9, 16 and 23 are not the dialog's and stay as they are.
class CSelectFTPDlg : public QDialog {
    Q_OBJECT
public:
    using Destinations = std::function<std::vector<OutputDestination>()>;
    // Runs the LPR settings; the destinations are read again afterwards.
    using LprSettings = std::function<void(QWidget*)>;
    CSelectFTPDlg(const int32_t (&settings)[25], Destinations destinations, LprSettings lprSettings,
                  QWidget* parent = nullptr);

    // On OK: the block with the dialog's values.
    void TakeSettings(int32_t (&settings)[25]) const;

    QCheckBox* distributeBox() const { return m_distribute; }
    QSpinBox* commonCopies() const { return m_common; }
    QComboBox* list(int i) const { return m_lists[i]; } // 0 common, 1 to 3 the rows
    QSpinBox* gridCopies(int row, int size) const { return m_grid[row][size]; }
    QPushButton* lprButton() const { return m_lprButton; }

private:
    void FillLists();
    void ApplyEnabling();
    void OnOk();

    std::array<int32_t, 25> m_block{};
    Destinations m_destinations;
    LprSettings m_lprSettings;
    QCheckBox* m_distribute = nullptr;
    QSpinBox* m_common = nullptr;
    std::array<QComboBox*, 4> m_lists{};
    std::array<std::array<QSpinBox*, 5>, 3> m_grid{};
    QGroupBox* m_commonGroup = nullptr;
    QGroupBox* m_gridGroup = nullptr;
    QPushButton* m_lprButton = nullptr;
};
