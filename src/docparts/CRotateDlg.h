#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

class QButtonGroup;

// "サイズ別 回転指定": for every standard read size, whether scanned pages of that size are turned
// clockwise by 90, 180 or 270 degrees. The choice is kept in five 32-bit words, ten sizes a word
// and three bits a size (0 none, 1 90°, 2 180°, 4 270°); the free size uses bits 30 and 31 of
// word 2 as a number (0 to 3). The caller copies the words in before the dialog and back after OK.
class CRotateDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 359;
    static constexpr int kRowCount = 45;
    static constexpr int kFreeSizeWord = 2;
    static constexpr int kFreeSizeShift = 30;

    // One row of four radios (none, 90°, 180°, 270°) with consecutive ids from firstId.
    struct Row {
        const char* name;
        int word;
        int slot; // -1: the free-size row
        int firstId;
    };
    static const std::array<Row, kRowCount> kRows;

    explicit CRotateDlg(QWidget* parent = nullptr);

    // The column (0 none, 1 90°, 2 180°, 3 270°) a row shows for the words: of a slot's bits the
    // highest one set wins.
    static int ColumnOf(const Row& row, const std::array<uint32_t, 5>& words);
    // The bits a row's column adds to its word.
    static uint32_t BitsOf(const Row& row, int column);

    void showEvent(QShowEvent* event) override;
    void accept() override; // OnOK: the words rebuilt from the radios

    std::array<uint32_t, 5> m_rotation{};

private:
    void CheckFromWords();

    std::array<QButtonGroup*, kRowCount> m_groups{};
};
