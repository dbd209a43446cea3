// Every question and notice of the setup program, with its title from the archive, and the load of
// the archive that tells the user when the file is cut short.
#pragma once
#include <stdint.h>

namespace kestrin {

enum MessageType : uint32_t {
  kMessageQuestion = 0x24,          // MB_YESNO | MB_ICONQUESTION
  kMessageQuestionNoFirst = 0x124,  // ... | MB_DEFBUTTON2
  kMessageNotice = 0x40,            // MB_ICONINFORMATION
  kMessageDiskPrompt = 0x41,        // MB_OKCANCEL | MB_ICONINFORMATION
};
enum { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

int ShowMessage(const char* text, uint32_t type);
// question and notice index string group 7; notice 0 means none. An empty question counts as Yes.
bool Confirm(int question, int notice);

// Loads the archive and works out each part's default folder; a file whose payload area is cut
// short is refused with the invalid-data notice (not in a silent run). True when the run can go on.
bool LoadSetupArchive();

}  // namespace kestrin
