#include "tools/qoraconv/commands/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kMaxBarWidth = 28, kMaxNameWidth = 24;

// The terminal's width now (it may change while bars are shown).
int TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The first `width` characters of a UTF-8 name, padded to `width`.
std::string Fitted(const std::string& name, int width) {
    std::string out;
    int characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
        // The cut falls only where a new character starts, so the bytes of a multi-byte one stay
        // together: "né" at width 4 gives its three bytes and two spaces.
        if (starts && characters == width) break;
        characters += starts;
        out += name[i];
    }
    return out + std::string(std::size_t(width - characters), ' ');
}
}  // namespace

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
    if (std::chrono::steady_clock::now() - m_lastDraw < kRedrawInterval) return;
    Erase();
    Draw();
}

void Progress::Remove(int slot) {
    if (!m_enabled) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Erase();
    // The entry stays in the vector, only hidden: erasing it would shift the slots other callers
    // hold.
    m_bars[std::size_t(slot)].active = false;
    Draw();
}

void Progress::Aside(const std::function<void()>& action) {
    if (!m_enabled) {
        action();
        return;
    }
    // The bars stay off the screen while any action is aside; the mutex is
    // not held meanwhile, so a slow create or close holds up no other job.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_aside++ == 0) Erase();
    }
    action();
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_aside == 0) Draw();
}

void Progress::Erase() {
    for (; m_linesDrawn > 0; --m_linesDrawn) std::fputs("\x1b[1A\x1b[2K", stderr);  // up one line, clear it
}

void Progress::Draw() {
    if (m_aside > 0) return;
    const auto now = std::chrono::steady_clock::now();
    // Each line stays below the terminal's width, or it would wrap and the
    // lines counted for erasing would be wrong. Narrow terminals lose the
    // speed and time left first, then the bar.
    const int columns = TerminalColumns() - 1;
    const int nameWidth = std::clamp(columns / 3, 1, kMaxNameWidth);
    constexpr int kFullStats = 25, kShortStats = 4;  // "100%    1.0x    0 s left", "100%"
    const bool fullStats = columns - nameWidth - 4 - kFullStats >= 8;
    const int barWidth = std::clamp(columns - nameWidth - 4 - (fullStats ? kFullStats : kShortStats), 0, kMaxBarWidth);
    for (const Bar& bar : m_bars) {
        if (!bar.active) continue;
        const double fraction = bar.total ? double(bar.done) / double(bar.total) : 0.0;
        const double elapsed = std::chrono::duration<double>(now - bar.started).count();
        const double speed = elapsed > 0 ? double(bar.done) / bar.sampleRate / elapsed : 0.0;  // times real time
        const double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0.0;
        const int filled = int(std::min(fraction, 1.0) * barWidth);
        char stats[64];
        if (fullStats) {
            std::snprintf(stats, sizeof stats, "%3d%% %7.1fx %4.0f s left", int(fraction * 100), speed, left);
        } else {
            std::snprintf(stats, sizeof stats, "%3d%%", int(fraction * 100));
        }
        std::string line = Fitted(bar.name, nameWidth);
        if (barWidth > 0) {
            line += " [" + std::string(std::size_t(filled), '#') + std::string(std::size_t(barWidth - filled), '.') + "]";
        }
        line += std::string(" ") + stats;
        std::fprintf(stderr, "%s\n", line.c_str());
        ++m_linesDrawn;
    }
    std::fflush(stderr);
    m_lastDraw = now;
}
