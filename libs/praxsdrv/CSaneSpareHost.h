#pragma once
// A SANE host process kept ready for the next open of a device, which takes it instead of starting
// a host of its own: that saves the process start-up (the program loaded, SANE's libraries linked,
// sane_init) that dominates an open. A spare has opened no device and holds none open. It is one
// of two kinds:
// - started ahead of need (Prepare): it has called sane_init and has loaded no backend;
// - kept after a device look-up that succeeded (Keep): it has called sane_init and
//   sane_get_devices, so the backends that listed their devices are loaded, and it waits as a
//   frontend waits between its device list and its sane_open. A backend may have listed the
//   devices as they were at the look-up; an open that such a spare refuses is tried again in a
//   host of its own by the caller, as for a spare that does not know a backend set up since it
//   started.
// Either is taken only while the settings it was started with still hold (the host program, the
// working folder and the whole environment, which carries SANE_CONFIG_DIR and every other
// variable SANE and its backends read); a spare started with other settings, one that has died,
// and one that does not answer within kAnswerMs are ended and not used. A spare started ahead of
// need is started on a thread of its own, so that the open that asks for it does not wait for a
// process start; whatever looks at the spare waits for that start first.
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
    // Keeps `host`, which has started SANE and answered a device look-up with no device open, as
    // the spare, when none is waiting and `settings` (SettingsNow when the host was started) still
    // hold; a waiting spare whose settings no longer hold, or that has died, is ended for it. False
    // when `host` is not kept (it has gone, its settings no longer hold, or a spare waits): the
    // caller then ends it.
    bool Keep(std::shared_ptr<CSaneHostClient> host, const std::string& settings);
    // Ends the waiting spare, if any.
    void End();
    // The waiting spare's process id (0: none).
    int ProcessId();

    // What a host started now reads: the settings a spare is compared by, and in *environment
    // this process's environment as it is now, which the host is to be started with.
    static std::string SettingsNow(std::vector<std::string>* environment);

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
