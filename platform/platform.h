// The operations that everything outside platform/ calls, one header per topic. Two layers implement
// them: platform/win32 (thin Win32 calls) and platform/host (a simulated Windows machine over host
// folders). ANSI paths, small integer results, opaque handles. Nothing here throws.
#pragma once
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fonts.h"
#include "platform/ini.h"
#include "platform/libraries.h"
#include "platform/memory.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/versions.h"
#include "platform/windows.h"
