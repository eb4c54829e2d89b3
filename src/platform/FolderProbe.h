#pragma once

#include <QString>

// True when a file can be created in the folder: a probe file is created there and removed
// again. An empty path is no folder and gives false.
bool ProbeFolderWritable(const QString& folder);
