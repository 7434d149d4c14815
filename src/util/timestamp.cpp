/*
 * Supplies the current time, from a replaceable clock, and converts between time points and
 * fixed-width UTC text. The functions that stamp the present go through now(), so a replaced clock
 * reaches them too.
 */
#include "util/timestamp.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tovrell {
namespace {
std::mutex g_clock_mutex;
Clock g_clock;
}  // namespace

std::chrono::system_clock::time_point now() {
  // The clock is copied under the lock and called after it is released, so a slow clock does not
  // hold up other threads.
  Clock clock;
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    clock = g_clock;
  }
  return clock ? clock() : std::chrono::system_clock::now();
}

void set_clock_for_testing(Clock clock) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_clock = std::move(clock);
}

std::string format_timestamp(std::chrono::system_clock::time_point t) {
  // Rounding goes down, also before 1970: half a second before the epoch prints as 23:59:59, not
  // 00:00:00.
  return format_timestamp(std::chrono::floor<std::chrono::seconds>(t));
}

std::string format_timestamp(std::chrono::sys_seconds t) {
  std::time_t tt = static_cast<std::time_t>(t.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string now_timestamp() { return format_timestamp(now()); }

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::optional<std::chrono::sys_seconds> parse_timestamp(const std::string& text) {
  if (text.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < 19; ++i) {
    char c = text[i];
    // Positions 4 and 7 must hold "-", 10 a space, 13 and 16 ":"; the rest must be digits, which
    // lets num() below subtract '0' unchecked.
    bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    char want = i == 10 ? ' ' : (i == 13 || i == 16) ? ':' : '-';
    if (sep ? c != want : (c < '0' || c > '9')) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  // The calendar check refuses dates such as 2023-02-29; hour 24 and second 60 are refused as
  // well.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return std::chrono::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{s};
}

bool is_timestamp(const std::string& text) { return parse_timestamp(text).has_value(); }

}  // namespace tovrell
