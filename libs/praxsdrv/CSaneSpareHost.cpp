#include "praxsdrv/CSaneSpareHost.h"

#include "praxsdrv/CSaneHostClient.h"

#include <algorithm>
#include <climits>
#include <unistd.h>
#include <vector>

extern char** environ;

CSaneSpareHost::~CSaneSpareHost() {
    End();
}

std::vector<std::string> CSaneSpareHost::CurrentEnvironment() {
    std::vector<std::string> variables;
    for (char** e = environ; e && *e; ++e)
        variables.emplace_back(*e);
    return variables;
}

std::string CSaneSpareHost::CurrentSettings(const std::vector<std::string>& environment) {
    std::string settings = CSaneHostClient::HostProgramPath();
    settings += '\0';
    // SANE looks for its configuration in the working folder too.
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder))
        settings += folder;
    settings += '\0';
    // The order of the variables does not matter, their values do.
    std::vector<std::string> variables = environment;
    std::sort(variables.begin(), variables.end());
    for (const std::string& v : variables) {
        settings += v;
        settings += '\0';
    }
    return settings;
}

std::string CSaneSpareHost::SettingsNow(std::vector<std::string>* environment) {
    *environment = CurrentEnvironment();
    return CurrentSettings(*environment);
}

std::shared_ptr<CSaneHostClient> CSaneSpareHost::DetachLocked() {
    JoinStartLocked();
    std::shared_ptr<CSaneHostClient> host = std::move(m_host);
    m_host.reset();
    m_settings.clear();
    return host;
}

void CSaneSpareHost::JoinStartLocked() {
    if (m_starting.joinable())
        m_starting.join();
}

void CSaneSpareHost::Prepare() {
    std::shared_ptr<CSaneHostClient> stale;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        JoinStartLocked();
        // The environment is taken here, on the caller's thread: it is what the spare is started
        // with and what a later open compares.
        std::vector<std::string> environment = CurrentEnvironment();
        std::string settings = CurrentSettings(environment);
        if (m_host && !m_host->Gone() && m_settings == settings)
            return;
        stale = DetachLocked();
        auto host = std::make_shared<CSaneHostClient>();
        m_host = host;
        m_settings = std::move(settings);
        // A start that fails leaves a host that has gone, which Take does not use.
        m_starting =
            std::thread([host, environment = std::move(environment)] { host->BeginInit(environment); });
    }
    if (stale)
        stale->Close();
}

std::shared_ptr<CSaneHostClient> CSaneSpareHost::Take(SANE_Int* version) {
    *version = 0;
    std::shared_ptr<CSaneHostClient> host;
    bool usable = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        usable = m_host && m_settings == CurrentSettings(CurrentEnvironment());
        host = DetachLocked();
    }
    if (!host)
        return nullptr;
    // A spare that has died, or does not answer, is killed and reaped by FinishInit.
    if (usable && host->FinishInit(version, kAnswerMs) == SANE_STATUS_GOOD)
        return host;
    host->Close();
    return nullptr;
}

bool CSaneSpareHost::Keep(std::shared_ptr<CSaneHostClient> host, const std::string& settings) {
    std::shared_ptr<CSaneHostClient> stale;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!host || host->Gone() || settings != CurrentSettings(CurrentEnvironment()))
            return false;
        // A spare that waits, or is being started, with these settings serves the next open; one
        // more would only wait beside it.
        if (m_host && !m_host->Gone() && m_settings == settings)
            return false;
        stale = DetachLocked();
        m_host = std::move(host);
        m_settings = settings;
    }
    if (stale)
        stale->Close();
    return true;
}

void CSaneSpareHost::End() {
    std::shared_ptr<CSaneHostClient> host;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        host = DetachLocked();
    }
    if (host)
        host->Close();
}

int CSaneSpareHost::ProcessId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    JoinStartLocked();
    return m_host ? m_host->ProcessId() : 0;
}
