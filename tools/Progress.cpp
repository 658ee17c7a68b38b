/*
 * Keeps a block of progress bars, one line each, at the bottom of standard error and redraws it in
 * place. Add, Update, Remove and Aside take the mutex, so several threads may call them; Erase and
 * Draw take no lock and rely on their caller holding it. When the bars are disabled, only Aside
 * still does anything: it runs its action.
 */
#include "tools/Progress.h"

#include <cstdio>

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 28;
}  // namespace

// The slot is an index into m_bars. Remove only marks a bar inactive, because erasing the element
// would shift the slots of the bars after it.
int Progress::Add(const std::string& name, std::uint64_t totalFrames, double sampleRate) {
    if (!m_enabled) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bars.push_back(Bar{name, totalFrames, 0, sampleRate, std::chrono::steady_clock::now(), true});
    Erase();
    Draw();
    return int(m_bars.size() - 1);
}

void Progress::Update(int slot, std::uint64_t frames) {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bars[std::size_t(slot)].done = frames;
    // The count is stored before this test, so a skipped redraw loses nothing: the next one shows
    // it.
    if (std::chrono::steady_clock::now() - m_lastDraw < kRedrawInterval) return;
    Erase();
    Draw();
}

void Progress::Remove(int slot) {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Erase();
    m_bars[std::size_t(slot)].active = false;
    Draw();
}

// The action runs with the mutex held, so it must not call back into this object.
void Progress::Aside(const std::function<void()>& action) {
    if (!m_enabled) {
        action();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Erase();
    action();
    std::fflush(stdout);
    Draw();
}

void Progress::Erase() {
    for (; m_linesDrawn > 0; --m_linesDrawn) std::fputs("\x1b[1A\x1b[2K", stderr);  // up one line, clear it
}

void Progress::Draw() {
    const auto now = std::chrono::steady_clock::now();
    for (const Bar& bar : m_bars) {
        if (!bar.active) continue;
        const double fraction = bar.total ? double(bar.done) / double(bar.total) : 0.0;
        const double elapsed = std::chrono::duration<double>(now - bar.started).count();
        const double speed = elapsed > 0 ? double(bar.done) / bar.sampleRate / elapsed : 0.0;  // times real time
        // Assumes the average speed so far: a quarter done after 3 s leaves 3 * 0.75 / 0.25 = 9 s.
        const double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0.0;
        const int filled = int(fraction * kBarWidth);
        std::fprintf(stderr, "%-24.24s [%s%s] %3d%% %7.1fx %4.0f s left\n", bar.name.c_str(),
                     std::string(std::size_t(filled), '#').c_str(), std::string(std::size_t(kBarWidth - filled), '.').c_str(),
                     int(fraction * 100), speed, left);
        ++m_linesDrawn;
    }
    std::fflush(stderr);
    m_lastDraw = now;
}
