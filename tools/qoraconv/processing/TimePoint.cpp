/*
 * Parses a time strictly and turns it into a frame number with integers alone. ParseTimePoint cuts
 * the text at the first point, splits the rest at its colons and folds the fields into seconds
 * from left to right. AllDigits has to pass a field before FieldValue sees it, as FieldValue
 * subtracts '0' without looking.
 */
#include "tools/qoraconv/processing/TimePoint.h"

#include <vector>

namespace {

constexpr std::uint64_t kMaxSeconds = std::uint64_t(1) << 32;

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
    }
    return true;
}

// The field's value, or none when it is too large to be a time at all.
std::optional<std::uint64_t> FieldValue(const std::string& digits) {
    std::uint64_t value = 0;
    for (char ch : digits) {
        value = value * 10 + std::uint64_t(ch - '0');
        // Checked after each digit, so `value` is below 2^32 before every multiplication and
        // cannot wrap, however long the text.
        if (value >= kMaxSeconds) return std::nullopt;
    }
    return value;
}

}  // namespace

// Doubling the product and adding half the divisor rounds to the nearest frame: 0.5 s at 11025 Hz
// is 5512.5 frames and gives 5513.
std::uint64_t TimePoint::FramesAt(std::int32_t rate) const {
    const std::uint64_t perSecond = std::uint64_t(rate);
    // nanoseconds × rate stays below 10^9 × 2^31 < 2^61.
    const std::uint64_t fraction = (2 * std::uint64_t(nanoseconds) * perSecond + 1000000000) / 2000000000;
    return seconds * perSecond + fraction;
}

std::optional<TimePoint> ParseTimePoint(const std::string& text, std::string* error) {
    const std::string wanted =
        "'" + text + "' is no time: give seconds (90, 1.5) or [[hh:]mm:]ss[.frac] (1:30, 0:01:30.25)";
    std::string whole = text, fraction;
    if (const std::size_t point = text.find('.'); point != std::string::npos) {
        whole = text.substr(0, point);
        fraction = text.substr(point + 1);
        // "1." is refused here for its empty fraction; ".5" fails further down, on its empty first
        // field.
        if (!AllDigits(fraction)) {
            *error = wanted;
            return std::nullopt;
        }
        if (fraction.size() > 9) {
            *error = "'" + text + "' has more than nine digits after the point";
            return std::nullopt;
        }
    }
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t colon = whole.find(':', at);
        fields.push_back(whole.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (fields.size() > 3) {
        *error = wanted;
        return std::nullopt;
    }
    TimePoint time;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!AllDigits(fields[i])) {
            *error = wanted;
            return std::nullopt;
        }
        const std::optional<std::uint64_t> value = FieldValue(fields[i]);
        // Minutes and seconds after a larger unit are below 60, as a clock shows them.
        if (value && i > 0 && *value >= 60) {
            *error = "'" + text + "': minutes and seconds after a colon run from 00 to 59";
            return std::nullopt;
        }
        // Tested by division before the sum is formed, so the sum stays at or below 2^32.
        if (!value || time.seconds > (kMaxSeconds - *value) / 60) {
            *error = "'" + text + "' is too long a time";
            return std::nullopt;
        }
        // 0:01:30 goes through 0, 1 and 90.
        time.seconds = time.seconds * (i > 0 ? 60 : 1) + *value;
    }
    // The test in the loop still lets 2^32 itself through: 71582788:16 comes to exactly that.
    if (time.seconds >= kMaxSeconds) {
        *error = "'" + text + "' is too long a time";
        return std::nullopt;
    }
    // Zeros on the right scale the digits to nanoseconds: "25" becomes 250000000. Without a
    // fraction this gives nine zeros, so std::stoul has digits to read.
    fraction.resize(9, '0');
    time.nanoseconds = std::uint32_t(std::stoul(fraction));
    return time;
}
