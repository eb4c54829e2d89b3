#pragma once

// The process-wide status callback of long page operations (rotations, depth changes, effects):
// the operation reports how far it is in percent, from 0 to 100. One callback is installed at a
// time; installing one hands back the one it replaces, so a caller can put it back afterwards.
// UI thread only, as the operations that report through it.
using ImgStatusCallback = int (*)(int percent, void* userData);

struct ImgStatusHandler {
    ImgStatusCallback callback = nullptr;
    void* userData = nullptr;
    bool operator==(const ImgStatusHandler&) const = default;
};

// Installs a callback (null removes it) and returns the previous callback with its user data.
ImgStatusHandler SetImgStatusCallback(ImgStatusCallback callback, void* userData);
// The callback in force.
ImgStatusHandler ImgStatusCallbackInForce();
// Reports a percentage to the callback in force; its answer (non-zero: go on), 1 when none is set.
int ReportImgStatus(int percent);
