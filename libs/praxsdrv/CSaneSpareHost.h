#pragma once
// A SANE host process started ahead of need: it has started (the program loaded, SANE's libraries
// linked) and has called sane_init, but has opened no device, loaded no backend and holds nothing.
// The next open of a device takes it instead of starting a host of its own, which saves the
// process start-up that dominates an open. It is taken only while the settings it was started
// with still hold (the host program, the working folder and the whole environment, which carries
// SANE_CONFIG_DIR and every other variable SANE and its backends read); a spare started with
// other settings, one that has died, and one that does not answer within kAnswerMs are ended and
// not used. The spare is started on a thread of its own, so that the open that asks for it does
// not wait for a process start; whatever looks at the spare waits for that start first.
// Thread-safe.

#include <memory>
#include <mutex>
#include <sane/sane.h>
#include <string>
#include <thread>
#include <vector>

class CSaneHostClient;

class CSaneSpareHost {
public:
    // How long taking the spare waits for it to answer (it may still be starting).
    static constexpr int kAnswerMs = 1000;

    CSaneSpareHost() = default;
    ~CSaneSpareHost();
    CSaneSpareHost(const CSaneSpareHost&) = delete;
    CSaneSpareHost& operator=(const CSaneSpareHost&) = delete;

    // Starts a spare when none is waiting (one with stale settings is replaced). Does not wait.
    void Prepare();
    // The waiting spare with SANE started (*version its version), or nullptr when there is none
    // that can be used; the spare is no longer this object's either way.
    std::shared_ptr<CSaneHostClient> Take(SANE_Int* version);
    // Ends the waiting spare, if any.
    void End();
    // The waiting spare's process id (0: none).
    int ProcessId();

private:
    // What a host reads at its start: the host program, the working folder and the environment
    // (`environment`, this process's as it is now).
    static std::string CurrentSettings(const std::vector<std::string>& environment);
    static std::vector<std::string> CurrentEnvironment();
    std::shared_ptr<CSaneHostClient> DetachLocked();
    // Waits for a spare's start still under way.
    void JoinStartLocked();

    std::mutex m_mutex;
    std::shared_ptr<CSaneHostClient> m_host;
    std::string m_settings; // of m_host
    std::thread m_starting; // starts m_host
};
