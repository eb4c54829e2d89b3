/*
 * Keeps one list of page format handlers behind a mutex and finds the one that reads a file or
 * writes a format code. Searches run in registration order, so the first handler that claims the
 * path or code wins.
 */
#include "imaging/PageFormatRegistry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
std::mutex g_mutex;
std::vector<std::shared_ptr<IPageFormatHandler>>& Handlers() {
    static std::vector<std::shared_ptr<IPageFormatHandler>> list;
    return list;
}
} // namespace

void RegisterPageFormatHandler(std::shared_ptr<IPageFormatHandler> handler) {
    std::lock_guard lock(g_mutex);
    if (handler)
        Handlers().push_back(std::move(handler));
}

void UnregisterPageFormatHandler(const std::shared_ptr<IPageFormatHandler>& handler) {
    std::lock_guard lock(g_mutex);
    auto& l = Handlers();
    l.erase(std::remove(l.begin(), l.end(), handler), l.end());
}

std::shared_ptr<IPageFormatHandler> FindReadingHandler(const QString& path) {
    // The mutex is not recursive and stays locked while handlers are asked, so Recognises must not
    // call back into these functions.
    std::lock_guard lock(g_mutex);
    for (const auto& h : Handlers())
        if (h->Recognises(path))
            return h;
    return nullptr;
}

std::shared_ptr<IPageFormatHandler> FindWritingHandler(int format) {
    std::lock_guard lock(g_mutex);
    for (const auto& h : Handlers())
        if (h->Writes(format))
            return h;
    return nullptr;
}
