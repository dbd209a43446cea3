// A view for host tests: pages are "shown" by running the page's logic, and the user's answer on
// each page comes from a script. Records what each page showed.
#pragma once
#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/pages.h"

namespace kestrin::scripted {

struct Step {
  int32_t result;                // what the user's button sets (1 Next, 2 Cancel, 1045 Back)
  std::function<bool()> before;  // runs on the open page first; false keeps the page (a refused Next)
};

struct ShownPage {
  int kind;
  uint32_t buttonMask;
};

struct Script {
  std::deque<Step> steps;  // one per page that waits for the user
  std::vector<ShownPage> shown;
  std::map<int, std::string> texts;  // the last text rendered into each control id
  std::vector<uint32_t> progress;
  CompletionContent completion;
  int pumps = 0;
  std::function<void()> onPump;  // runs inside every message pump (a button pressed during a read)
};

// Installs the scripted view with a fresh script and returns it.
Script& Use();

}  // namespace kestrin::scripted
