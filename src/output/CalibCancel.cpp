/*
 * Answers with the installed cancel word or, while the atomic pointer is null, with the built-in
 * one.
 */
#include "output/CalibCancel.h"

namespace {
std::atomic<int> g_builtIn{0};
std::atomic<std::atomic<int>*> g_installed{nullptr};
} // namespace

std::atomic<int>& CalibCancelFlag() {
    std::atomic<int>* flag = g_installed.load();
    return flag ? *flag : g_builtIn;
}

void SetCalibCancelFlag(std::atomic<int>* flag) {
    g_installed.store(flag);
}
