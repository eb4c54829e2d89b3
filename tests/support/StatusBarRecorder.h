#pragma once

// (Header only: for the test programs that link the document parts library.)
// A host of the early image-document pieces that records what the main window's status bar is
// told: pane 1's texts, pane 2's totals and positions, in order. Installed for its lifetime.

#include "docparts/DocPartsHost.h"

#include <QString>
#include <vector>

class StatusBarRecorder : public CDocPartsHostValues {
public:
    StatusBarRecorder() { SetDocPartsHost(this); }
    ~StatusBarRecorder() override { SetDocPartsHost(nullptr); }
    StatusBarRecorder(const StatusBarRecorder&) = delete;
    StatusBarRecorder& operator=(const StatusBarRecorder&) = delete;

    std::vector<QString> texts;
    std::vector<int> totals;
    std::vector<int> positions;
    int ends = 0;
    int repaints = 0;

    void SetStatusText(const QString& text) override { texts.push_back(text); }
    void BeginStatusProgress(int total) override { totals.push_back(total); }
    void SetStatusProgress(int position) override { positions.push_back(position); }
    void EndStatusProgress() override { ++ends; }
    void RepaintStatusBar() override { ++repaints; }
};
