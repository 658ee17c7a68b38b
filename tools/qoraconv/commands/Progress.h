// Progress bars on standard error, one per file being converted, redrawn in
// place. Disabled (every call does nothing) when not wanted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class Progress {
public:
    explicit Progress(bool enabled) : m_enabled(enabled) {}

    bool enabled() const { return m_enabled; }

    // A bar for `name`; the returned slot names it in later calls.
    int Add(const std::string& name, std::uint64_t totalFrames, double sampleRate);
    void Update(int slot, std::uint64_t frames);
    void Remove(int slot);

    // Runs `action` with the bars taken off the screen, so that what it
    // prints (the plug-in's lines on standard output) stands on its own lines.
    void Aside(const std::function<void()>& action);

private:
    struct Bar {
        std::string name;
        std::uint64_t total, done;
        double sampleRate;
        std::chrono::steady_clock::time_point started;
        bool active;
    };
    void Erase();
    void Draw();

    const bool m_enabled;
    std::mutex m_mutex;
    std::vector<Bar> m_bars;
    unsigned m_linesDrawn = 0;
    unsigned m_aside = 0;  // actions running with the bars taken off
    std::chrono::steady_clock::time_point m_lastDraw;
};
