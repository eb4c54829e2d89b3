#pragma once

// The status bar during a long pass of the CSV views: pane 1 reads "処理中" and pane 2 shows a
// progress bar over the pass; both are reset when the object goes, whatever the pass's end.
class CRunStatus {
public:
    explicit CRunStatus(int total);
    ~CRunStatus();
    CRunStatus(const CRunStatus&) = delete;
    CRunStatus& operator=(const CRunStatus&) = delete;

    void Step(int position);
};
