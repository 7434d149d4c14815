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
std::string now_timestamp();
std::int64_t now_unix_seconds();
// Parses exactly "YYYY-MM-DD HH:MM:SS" (a valid calendar time); anything else is empty.
std::optional<std::chrono::system_clock::time_point> parse_timestamp(const std::string& text);
bool is_timestamp(const std::string& text);

}  // namespace tovrell
