#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QWizardPage>

class CCalibWizardSheet;
class QComboBox;
class QLabel;
class QPushButton;

// Puts the test chart and its ticket into a hot folder under the time stamp given: the chart is
// copied under a name the printing server ignores (".testchart-<stamp>.part"), which also tells
// whether the folder can be written, and renamed to "testchart-<stamp>.tif"; then the ticket is
// written as "testchart-<stamp>.xml". Returns the message to show: 173 done, 174 the folder cannot
// be written, 172 the chart or the ticket could not be written (nothing of the print is left).
int PutTestChartInHotFolder(const QString& folder, const QString& stamp, const QString& chartFile,
                            const QByteArray& ticket);

// Page 1 of the calibration wizard: prints the test chart through a hot folder.
class CCalibWizard1 : public QWizardPage {
    Q_OBJECT
public:
    explicit CCalibWizard1(CCalibWizardSheet* sheet);

    // Button 1071.
    void OnPrintTestChart();
    // The test-chart ticket for the chart's file name, with this page's paper choice.
    QByteArray BuildTestChartTicket(const QString& mainFile) const;
    bool OnQueryCancel();

    QComboBox* hotFolderCombo() const { return m_hotFolder; }
    QComboBox* paperCombo() const { return m_paper; }
    QPushButton* printButton() const { return m_print; }

    // Test seam: the clock that gives the print's time stamp (null restores the local time).
    using Clock = QDateTime (*)();
    static void SetClockForTest(Clock clock);

protected:
    void initializePage() override;

private:
    void CheckHotFolder();

    CCalibWizardSheet* m_sheet;
    QLabel* m_intro;
    QComboBox* m_hotFolder;
    QComboBox* m_paper;
    QPushButton* m_print;
};
