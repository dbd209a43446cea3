// The Win32 error codes that callers of the platform operations tell apart. Operations that report
// an error return one of these (or any other system code) and 0 on success.
#pragma once

namespace kestrin {

enum SystemError : int {
  kErrorNone = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorNotEnoughMemory = 8,
  kErrorSharingViolation = 32,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorAlreadyExists = 183,
};

}  // namespace kestrin
