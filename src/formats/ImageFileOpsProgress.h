#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class CProgressSink;

// AppendImagePages (ImageFileOps.h) with its progress handed to a sink (null: none) instead of a
// progress bar, for a caller on another thread that carries the progress to its own display.
// 1 = every page appended, 0 = failed.
//
// A page that goes after the pages of a TIFF target in place (the target is neither copied nor
// rewritten) asks `room` (when given) first, with the bytes the append adds to the target: the
// page as the target stores it, with its directory. When it answers false nothing is written to
// the target and the append fails.
using AppendRoomCheck = std::function<bool(uint64_t bytes)>;
int AppendImagePagesWithSink(CProgressSink* progress, const QString& source, const QString& target,
                             const AppendRoomCheck& room = {});
