#pragma once

#include <atomic>
#include <cstdint>

// The user's answer to a previewed page as one atomic word: bit 16 is the answered flag, the low
// 16 bits the answer code (1 save, 2 scan again, 4 do not save, 300 stop reading). The preview
// writes it on the UI thread; the scan thread reads it without any call into the UI.
class PreviewAnswer {
public:
    void Set(int code) { m_word.store(kAnswered | (static_cast<uint32_t>(code) & 0xFFFFu)); }
    void Clear() { m_word.store(0); }
    bool Answered() const { return (m_word.load() & kAnswered) != 0; }
    // The code, or -1 while no answer is given.
    int Code() const {
        const uint32_t w = m_word.load();
        return (w & kAnswered) ? static_cast<int>(static_cast<int16_t>(w & 0xFFFFu)) : -1;
    }

private:
    static constexpr uint32_t kAnswered = 1u << 16;
    std::atomic<uint32_t> m_word{0};
};

// The preview dialog of a scan owner, as the scan engine uses it. The engine calls these through
// its bridge, so they run on the UI thread; only the answer word is read from the scan thread.
class PreviewHost {
public:
    virtual ~PreviewHost() = default;
    virtual bool IsPreviewVisible() const = 0;
    virtual void HidePreview() = 0;
    // Enables or disables the dialog's controls (the answer buttons among them).
    virtual void EnableControls(bool enable) = 0;
    virtual PreviewAnswer& Answer() = 0;
};
