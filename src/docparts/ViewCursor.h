#pragma once

#include <QCursor>

// The cursors of the page windows and image views by resource id: 317 hand while dragging, 318
// hand, 401 selection, 402 selection cutting out, 403 selection adding. A cursor whose picture
// is missing falls back to the nearest system cursor.
QCursor ViewCursor(int id);
