#pragma once

#include <QString>

class CProgressSink;

// AppendImagePages (ImageFileOps.h) with its progress handed to a sink (null: none) instead of a
// progress bar, for a caller on another thread that carries the progress to its own display.
// 1 = every page appended, 0 = failed.
int AppendImagePagesWithSink(CProgressSink* progress, const QString& source, const QString& target);
