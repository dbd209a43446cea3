// kestrin verify, and the session the inspecting commands share: a setup file loaded with the setup
// program's own reader on a fresh host machine, and its payloads read the way the install run reads them.
#pragma once
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrin::builder {

// One item of one part, in archive order.
struct ItemRef {
  int part;
  uint32_t index;
  const uint8_t* record;
};

class SetupSession {
 public:
  SetupSession() = default;
  SetupSession(const SetupSession&) = delete;
  SetupSession& operator=(const SetupSession&) = delete;
  ~SetupSession();

  // Loads the file; false with error() set when the reader refuses it. A payload area cut short still
  // loads (incomplete() tells), so the faults behind the cut can be named one by one.
  bool Open(const std::string& path);
  const std::string& error() const { return error_; }
  bool incomplete() const { return incomplete_; }
  const std::string& path() const { return path_; }

  std::vector<ItemRef> Items(int part) const;  // every item of the part
  std::vector<ItemRef> AllItems() const;       // every item of every part

  // Positions the payload source on the payload at offset, opening volume files forward (and starting
  // again from the setup file for an offset behind the current volume). 0, or the engine's result
  // (18: a volume file is missing or unreadable; the volume path is then in failedPath).
  int Seek(uint32_t offset);
  // Seek, then the engine's ExtractPayload into out (0 success, 1 invalid data, 2 memory, 3 read, 4 write).
  // A failed seek gives 3, as a read that runs into a missing volume does.
  int Extract(const uint8_t* item, File out, uint32_t* size, uint32_t* checksum);
  // The method byte of the payload at offset, or -1 when it cannot be read.
  int Method(uint32_t offset);

 private:
  bool OpenSource();
  void CloseSource();
  std::string path_, hostPath_, error_;
  bool incomplete_ = false, loaded_ = false;
};

// Opens the setup file for an inspecting command; when it does not load, the fault is reported the way every
// command reports it (one line "kestrin COMMAND: FILE: what is wrong" on err, and with --json an object with
// "ok": false on out) and false is returned.
bool OpenForCommand(SetupSession& session, const char* command, const std::string& path, bool json, std::ostream& out,
                    std::ostream& err);

// Payload items are those with bytes in the archive: not folders, not files beside the setup program.
bool HasPayload(const uint8_t* item);
// The host path for a user's path: "X:..." would name a drive of the host machine, so it gets "./".
std::string HostPathFor(const std::string& path);

struct VolumeCheck {
  std::string name;
  bool present = false;
  bool special = false;   // a pipe, device or folder stands at the name
  uint32_t declared = 0;  // volumeSize of the file
  uint64_t held = 0;      // payload bytes the file holds
};

// The report goes to out (text, or one JSON object with --json); each fault also to err as
// "kestrin verify: FILE: what is wrong". 0 when every payload decompresses to its item's size and
// checksum and every volume file is whole; 1 otherwise.
int RunVerify(const std::string& path, bool json, std::ostream& out, std::ostream& err);

}  // namespace kestrin::builder
