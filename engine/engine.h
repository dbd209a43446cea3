// The install run over the items of the current part: start, one item per step, volumes, results.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

namespace kestrin {

// InstallResult values.
enum InstallResultCode : int32_t {
  kResultOk = 0,
  kResultDeclined = -1,
  kResultInvalidFolder = 5,
  kResultNoSpace = 11,
  kResultNoMemory = 12,
  kResultCancelled = 15,
  kResultCannotOpen = 16,
  kResultCannotCreate = 17,
  kResultUnreadable = 18,
  kResultCannotWrite = 19,
  kResultChecksum = 21,
  kResultDenied = 22,
  kResultInvalidData = 31,
};

// Payload extraction: 0 success, 1 invalid data, 2 out of memory, 3 read failure, 4 write failure, and
// kExtractTooLong when the output passed sizeLimit (the size its item declares): decoding stops there,
// with sizeLimit bytes written, so a stream that inflates without end costs no more than its item says.
constexpr int kExtractTooLong = 5;
int ExtractPayload(File output, File& source, uint32_t payloadLength, uint32_t* sizeOut, uint32_t* checksumOut,
                   uint32_t sizeLimit);
// The same into memory with room for sizeLimit bytes (4 never comes back).
int ExtractPayloadToMemory(uint8_t* output, File& source, uint32_t payloadLength, uint32_t* sizeOut,
                           uint32_t* checksumOut, uint32_t sizeLimit);
// A zlib stream of streamLength bytes at the file position into memory, read with plain reads and
// touching no state of the run: safe on a helper thread with its own handle. Results as above.
int InflateStreamToMemory(uint8_t* output, File source, uint32_t streamLength, uint32_t* sizeOut, uint32_t* checksumOut,
                          uint32_t sizeLimit);

// Results of StartInstallRun; when it fails, installResult says why.
enum RunStart : int { kRunNotReady = 0, kRunReady = 1 };
RunStart StartInstallRun();
// Results of InstallNextItem: kNoItemLeft also when the step failed (installResult says so).
enum ItemStep : int { kNoItemLeft = 0, kItemHandled = 1 };
ItemStep InstallNextItem();
// Ends the helper writers: a run cancelled or closed under way keeps the files already placed, in item
// order up to the first that was not, and undoes the rest. The run's result stays.
void SettleWrites();
void RunInstall();  // a whole run without pages, messages pumped between items
void CancelRun();
void CloseInstallSource();
int SeekPayload(uint32_t offset);  // 0, 15 cancelled at the disk prompt, 18 volume missing
File OpenNextVolume();
// Opens volume 0 (the setup file itself) as the payload source with its size; false when it cannot.
bool OpenFirstVolume();
int32_t MapExtractError(int code, const char* name);
void SetErrorName(const char* text);

enum VersionAnswer : int { kKeepExistingFile = 0, kInstallNewFile = 1 };
VersionAnswer CheckFileVersion(uint8_t* item);
void ReplaceTarget(uint8_t* item, const char* tempFile);
void CompareOrSchedule(uint8_t* item, const char* tempFile);
enum DataErrorAnswer : int { kStopAtDataError = 0, kInstallDespiteDataError = 1 };
DataErrorAnswer ConfirmDataError();  // kStopAtDataError sets installResult 21

int ReplaceAtRestart(const char* target, const char* source);  // 1 scheduled, 0 failed
// The item steps' form: with rollback the move waits in the journal until the run succeeds.
int ScheduleReplacement(const char* target, const char* source);
// Undoes what the journal holds of a run that failed or was cancelled; the restart it asked for goes too.
void RollBackRun();
void ApplyDeferredItems();
void RemoveDeferredTemps();
void AddSharedReference(const char* path);

// Progress seams for the wizard's progress page; a silent run leaves them unset.
struct ProgressHooks {
  void (*reportProgress)(int percent);
  void (*showCurrentFile)(const char* path);
};
extern ProgressHooks progressHooks;

}  // namespace kestrin
