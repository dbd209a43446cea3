#include "integration/self_register.h"

namespace kestrin {

// Not built yet: the registration through the library's entry point, the registry script or the type library.
bool RegisterItem(uint8_t*) { return true; }

// Not built yet: loading the library and calling its register or unregister entry point.
void CallServerEntry(const char*, bool) {}

}  // namespace kestrin
