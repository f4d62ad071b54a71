#pragma once

// Windows start at login with the registry reached through a seam, so tests
// can refuse the machine's keys. Windows only.

#include "platform/autostart.h"

namespace mirelkin::platform {

enum class RegistryRoot { machine, user };     // HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER
enum class KeyAccess { read, write, create };  // write: an existing key; create: made when missing

// Opens `subkey` below `root`; gives a Win32 error code (0 on success, with
// the HKEY in `*key`, which the caller closes with RegCloseKey).
using OpenRegistryKey = long (*)(RegistryRoot root, const wchar_t* subkey, KeyAccess access, void** key);

// The real registry. Any thread.
long open_registry_key(RegistryRoot root, const wchar_t* subkey, KeyAccess access, void** key);

// make_autostart() with the registry opened through `open_key`. Any thread.
std::unique_ptr<Autostart> make_autostart(std::string name, std::filesystem::path program,
                                          std::vector<std::string> arguments, OpenRegistryKey open_key);

}  // namespace mirelkin::platform
