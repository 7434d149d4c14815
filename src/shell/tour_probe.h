#pragma once
// Measurement build of the window (tovrell-tour): see tour_probe.cpp.
#include <string>

namespace tovrell::shell {

// Called once the page has loaded for the first time.
void run_tour_probe(void* web_view);

}  // namespace tovrell::shell
