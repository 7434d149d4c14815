/*
 * Compares limits with each other, and the answer budgets with a fixed least size, and returns the
 * message of the first rule that is broken.
 */
#include "relay/option_checks.h"

#include <vector>

namespace tovrell::relay {
namespace {

// What a pull answer needs beyond its payloads before it can hold any message at all.
constexpr std::size_t kLeastAnswerShare = 128u << 10;

// Short only to keep the messages below readable.
std::string n(std::size_t value) { return std::to_string(value); }

}  // namespace

// Expects options whose single values have already passed their ranges. It changes nothing, so a
// per-address share of 0 is still 0 here and stands for a share derived later.
std::optional<std::string> unworkable_option(const RelayOptions& o) {
  struct Rule {
    // True when the limits conflict, so a rule states what is refused, not what is required.
    bool broken;
    std::string text;
  };
  // Equal limits pass, as every comparison is strict. A body limit of 300000000 with a buffer of
  // 268435456 breaks the first rule. The "smaller than" rules for per-address shares test for 0
  // first, or the derived setting would be refused; the "larger than" ones need no such test. An
  // answer budget of 100000 with bodies of 50000 passes the fourth rule but fails the fifth, being
  // under 131072.
  const std::vector<Rule> rules = {
      {o.max_buffered_bytes < o.max_body_bytes,
       "--max-buffered-bytes " + n(o.max_buffered_bytes) + " is smaller than one largest body (--max-body-bytes " +
           n(o.max_body_bytes) + "): a push of that size could never be held"},
      {o.max_buffered_bytes_per_address > o.max_buffered_bytes,
       "--max-buffered-bytes-per-address " + n(o.max_buffered_bytes_per_address) +
           " is larger than the whole body budget (--max-buffered-bytes " + n(o.max_buffered_bytes) + ")"},
      {o.max_buffered_bytes_per_address != 0 && o.max_buffered_bytes_per_address < o.max_body_bytes,
       "--max-buffered-bytes-per-address " + n(o.max_buffered_bytes_per_address) +
           " is smaller than one largest body (--max-body-bytes " + n(o.max_body_bytes) +
           "): a push of that size could never be held"},
      {o.max_answer_bytes < o.max_body_bytes,
       "--max-answer-bytes " + n(o.max_answer_bytes) + " is smaller than one largest message (--max-body-bytes " +
           n(o.max_body_bytes) + "): a pull holding it could never be answered"},
      {o.max_answer_bytes < kLeastAnswerShare,
       "--max-answer-bytes " + n(o.max_answer_bytes) + " is smaller than " + n(kLeastAnswerShare) +
           ": no pull answer would fit"},
      {o.max_answer_bytes_per_address > o.max_answer_bytes,
       "--max-answer-bytes-per-address " + n(o.max_answer_bytes_per_address) +
           " is larger than the whole answer budget (--max-answer-bytes " + n(o.max_answer_bytes) + ")"},
      {o.max_answer_bytes_per_address != 0 && o.max_answer_bytes_per_address < kLeastAnswerShare,
       "--max-answer-bytes-per-address " + n(o.max_answer_bytes_per_address) + " is smaller than " +
           n(kLeastAnswerShare) + ": no pull answer would fit"},
      {o.max_connections_per_address > o.max_connections,
       "--max-connections-per-address " + n(o.max_connections_per_address) +
           " is larger than the whole connection cap (--max-connections " + n(o.max_connections) + ")"},
      {o.pressed_body_bytes_per_second < o.min_body_bytes_per_second,
       "--pressed-body-rate " + n(o.pressed_body_bytes_per_second) + " is below --min-body-rate " +
           n(o.min_body_bytes_per_second) + ": the pace asked under pressure cannot be lower than the one always asked"},
  };
  // List order decides which conflict is reported when several exist; the user meets the next one
  // on the next try.
  for (const Rule& rule : rules)
    if (rule.broken) return rule.text;
  return std::nullopt;
}

}  // namespace tovrell::relay
