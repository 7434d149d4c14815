#pragma once
// Stamps are UTC text "YYYY-MM-DD HH:MM:SS"; they compare correctly as text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovrell {

using Clock = std::function<std::chrono::system_clock::time_point()>;

std::chrono::system_clock::time_point now();
// Replaces the clock for this process; an empty function restores the system clock.
void set_clock_for_testing(Clock clock);

std::string format_timestamp(std::chrono::system_clock::time_point t);
std::string format_timestamp(std::chrono::sys_seconds t);
std::string now_timestamp();
std::int64_t now_unix_seconds();
// Parses exactly "YYYY-MM-DD HH:MM:SS" (a valid calendar time); anything else is empty. Whole seconds
// cover every four-digit year, which the clock's own nanosecond time points do not (1678 to 2261).
std::optional<std::chrono::sys_seconds> parse_timestamp(const std::string& text);
bool is_timestamp(const std::string& text);

}  // namespace tovrell
