#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Checks a scan view makes before it starts a scan, free of any window.

// The hash of a file name for the duplicate check: h = h * 37 + c over the name's bytes taken as
// signed 8-bit values, in 32-bit arithmetic with wrap-around; the absolute value (the lowest
// 32-bit value stays as it is).
int HashFileName(const QByteArray& name);

// The first pair of rows whose names are equal without regard to case: k is the lowest row that
// has a twin, i the lowest other row with that name. False when every name is unique. progress
// (optional) is called with k for every hundredth row.
bool FindDuplicateNames(const QStringList& names, int& k, int& i,
                        const std::function<void(int)>& progress = {});

// The start row of a scan from the start-row edit's text: the number minus 1, kept within
// 0..9998 and then within 0..nameCount - 1.
int ScanStartRow(const QString& editText, int nameCount);

// The height in lines of a KVD page of that length (mm), resolution and scale (%): the scanned
// lines rounded down to a multiple of 16, then scaled.
int KvdPageHeight(int resolution, int lengthMm, int scalePercent);
