#pragma once

// What becomes of the page in hand, from its sheet's reading to its file: one state, changed only
// through the transitions below, and the result its log row shows (PageResult).
class CPageFate {
public:
    enum class Stage {
        None,           // no sheet read yet
        Reading,        // the sheet is being read into its page file
        Read,           // the page file holds the sheet (a page read ahead, taken up)
        Confirmed,      // the user answered to keep it; its save follows
        Saved,          // written to its target
        WaitingForText, // in the text queue: it goes into its PDF once its text has come in
        InFile,         // in its file (single page or multipage)
        ScanAgain,      // the user asked for the sheet again
        RescanRefused,  // the scanner would not read it again: the page read before stays
        NotSaved,       // let go unstored (declined, its edit lost, no room in a multipage file ...)
        Stopped,        // the scan was stopped with it
        Lost,           // gone on a failure, its message told
    };
    // Why a page was lost.
    enum class Loss {
        Unwritten, // its page file (or a file on its way) could not be written
        Unread,    // the scanner failed while it was read
        Unsaved,   // its target could not be written
    };

    Stage GetStage() const { return m_stage; }
    // The result its log row shows (PageResult).
    int Result() const;

    void Reading();
    void Read();
    void Confirmed();
    void Saved();
    void WaitingForText();
    void InFile();
    void ScanAgain();
    void RescanRefused();
    void NotSaved();
    void Stopped();
    void Lost(Loss why);

private:
    Stage m_stage = Stage::None;
    Loss m_loss = Loss::Unwritten; // only for Stage::Lost
};
