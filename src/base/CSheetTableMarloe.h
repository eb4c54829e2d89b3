#pragma once

#include <QList>
#include <QString>
#include <cstdint>

// One paper sheet of the sheet table: its size in pixels.
struct sheetSizeTableRec {
    int32_t width;
    int32_t length;
};

// The application's table of paper sheet sizes in pixels, indexed by paper code. The
// standard-size series fill writes a row only when it exists; nothing adds rows.
class CSheetTableMarloe {
public:
    CSheetTableMarloe() = default;
    virtual ~CSheetTableMarloe() = default;

    QList<sheetSizeTableRec> m_rows;
    int32_t m_resolution = 400;
    QString m_names[128];
};
