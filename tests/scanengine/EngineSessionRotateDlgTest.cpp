// The rotation words that the rotation-by-size dialog writes, read back by the session.

#include "docparts/CRotateDlg.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanparam/ScanParamBlock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(EngineSessionRotateDlg, EverySlotTheDialogWritesTurnsBothOrientationsOfItsSize) {
    const int codeOfColumn[4] = {0, 1, 3, 2}; // none, 90°, 180°, 270° as page rotation codes
    std::set<int> covered;
    std::set<std::string> sizeless; // rows of the dialog that no standard size reads
    for (const CRotateDlg::Row& row : CRotateDlg::kRows) {
        for (int column = 1; column <= 3; ++column) {
            tagScanParamBlock p{};
            p.m_sizeMode = row.slot < 0 ? 3 : 0;
            p.m_rotationBySize[row.word] = CRotateDlg::BitsOf(row, column);
            if (row.slot < 0) {
                EXPECT_EQ(CUSBKESTRA::RotationForSize(p, 0), codeOfColumn[column]) << row.name;
                continue;
            }
            std::vector<int> turned;
            for (int index = 0; index < 77; ++index) {
                const int r = CUSBKESTRA::RotationForSize(p, index);
                if (r == 0)
                    continue;
                turned.push_back(index);
                EXPECT_EQ(r, codeOfColumn[column]) << row.name << " index " << index;
            }
            if (turned.empty()) {
                sizeless.insert(row.name);
                continue;
            }
            EXPECT_LE(turned.size(), 2u) << row.name;
            covered.insert(turned.begin(), turned.end());
        }
    }
    EXPECT_EQ(covered.size(), 77u); // every standard size belongs to one row of the dialog
    // The standard-size table has no 特860 A4: the dialog's row for it is read by no size.
    EXPECT_EQ(sizeless, std::set<std::string>{"特860 A4"});
}
