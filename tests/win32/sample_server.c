/* A COM server of our own for the self-registration tests: DllRegisterServer writes its class key (with
   the library's own path) and a marker value, DllUnregisterServer removes both. Nothing else. */
#include <windows.h>

/* Set on process attach and needed by DllRegisterServer: with a null handle GetModuleFileNameA
   would name the host program instead of this library. */
static HINSTANCE self;
static const char kClassKey[] = "CLSID\\{7B3E2A10-5C4D-4E6F-8A9B-0C1D2E3F4A5B}";
static const char kServerKey[] = "CLSID\\{7B3E2A10-5C4D-4E6F-8A9B-0C1D2E3F4A5B}\\InprocServer32";
static const char kMarkerKey[] = "Software\\Kestrin Examples\\Sample Server";

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

/* Creates the key if it is missing; a null name sets the key's default value. */
static LONG SetText(HKEY root, const char* path, const char* name, const char* text) {
  HKEY key;
  LONG r = RegCreateKeyExA(root, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL);
  if (r != ERROR_SUCCESS) return r;
  /* The size includes the terminating zero: 10 bytes for "Apartment". */
  r = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)lstrlenA(text) + 1);
  RegCloseKey(key);
  return r;
}

/* Stops at the first failure and leaves in place what was already written. */
HRESULT WINAPI DllRegisterServer(void) {
  char path[MAX_PATH];
  if (!GetModuleFileNameA(self, path, MAX_PATH)) return E_FAIL;
  if (SetText(HKEY_CLASSES_ROOT, kClassKey, NULL, "Kestrin Sample Server") != ERROR_SUCCESS) return E_FAIL;
  if (SetText(HKEY_CLASSES_ROOT, kServerKey, NULL, path) != ERROR_SUCCESS) return E_FAIL;
  if (SetText(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel", "Apartment") != ERROR_SUCCESS) return E_FAIL;
  if (SetText(HKEY_LOCAL_MACHINE, kMarkerKey, "Registered", path) != ERROR_SUCCESS) return E_FAIL;
  return S_OK;
}

HRESULT WINAPI DllUnregisterServer(void) {
  /* The subkey goes first, because RegDeleteKeyA refuses a key that still has subkeys. Results are
     ignored, so unregistering twice also returns S_OK. */
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kServerKey);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kClassKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kMarkerKey);
  return S_OK;
}
