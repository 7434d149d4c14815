#pragma once
// Peak resident memory of the headless driver (tovrell-driver) while it answers requests: the
// program is started on a data set, fed JSON lines, and its high-water mark read from /proc before
// its input is closed.
#include <filesystem>
#include <string>
#include <vector>

namespace tovrell::bench {

struct ProbeResult {
  bool ok = false;
  double peak_mib = 0;          // VmHWM once every answer was read
  std::size_t answer_bytes = 0;  // the answers' total size
  std::vector<std::string> answers;  // one line per request
  std::string error;
};

ProbeResult probe_driver(const std::filesystem::path& driver, const std::filesystem::path& data_home,
                         const std::vector<std::string>& request_lines, const std::string& relay_url = {});

}  // namespace tovrell::bench
