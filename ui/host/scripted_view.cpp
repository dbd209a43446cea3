/*
 * Drives the wizard's pages without real windows, taking the user's answers from a queue. Use
 * resets the shared script and installs the callbacks in the view, so it must run before a page is
 * shown. ShowPage then plays steps until one sets a result, while the other callbacks record
 * texts, progress and pumps.
 */
#include "ui/host/scripted_view.h"

#include "archive/state.h"
#include "ui/markup.h"
#include "ui/view.h"
#include "ui/wizard.h"

namespace kestrin::scripted {

namespace {

Script script;

void Render(int id, const char* markup) {
  ParsedMarkup parsed;
  ParseMarkup(markup, &parsed);
  // Copied before ReleaseMarkup frees the block the text lies in; plain is null when parsing
  // failed.
  script.texts[id] = parsed.plain ? parsed.plain : "";
  ReleaseMarkup(&parsed);
}

int ShowPage(int kind) {
  state.pageResult = kPageResultOpen;
  wizard.buttonMask = PageButtonMask(PageMaskOf(kind));
  script.shown.push_back({kind, wizard.buttonMask});
  if (kind == kPageDirectory) ShowSpaceFigures();
  if (kind == kPageProgress) {
    ProgressPageOpened();
    StartProgressPage();
  }
  if (kind == kPageCompletion) PrepareCompletionPage(&script.completion);
  // The progress page is left by the run itself; the others wait for the script.
  while (state.pageResult == kPageResultOpen && !state.runActive && !script.steps.empty()) {
    Step step = script.steps.front();
    script.steps.pop_front();
    // A refused step is used up too, so the next one answers the same page.
    if (!step.before || step.before()) state.pageResult = step.result;
  }
  if (state.pageResult == kPageResultOpen && !state.runActive) state.pageResult = kPageResultEnd;  // the script ran out
  int32_t result = WaitForPageResult();
  if (kind == kPageProgress) ProgressPageClosed();
  return result;
}

void Pump(bool) {
  ++script.pumps;
  if (script.onPump) script.onPump();
}

}  // namespace

Script& Use() {
  script = Script{};
  view.showPage = ShowPage;
  view.renderText = Render;
  view.setProgress = [](uint32_t p) { script.progress.push_back(p); };
  view.pumpMessages = Pump;
  view.redrawPage = [] {};
  return script;
}

}  // namespace kestrin::scripted
