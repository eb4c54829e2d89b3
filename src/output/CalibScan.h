#pragma once

#include <QString>
#include <vector>

// Colour-chart analysis object of the calibration. Holds nothing until the calibration exists;
// the application keeps one for its whole life.
class CCalibScan {
public:
    std::vector<double> m_patches;
    std::vector<double> m_reference;
    QString m_chartPath;
};
