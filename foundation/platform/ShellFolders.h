#pragma once

#include <QString>

// Stand-ins for the shell's special folders. Each folder is read afresh from the
// environment on every call so tests can point it at a temporary folder.
//
//   common application data: $TERVAN_COMMON_APPDATA, else $XDG_DATA_HOME, else ~/.local/share
//   per-user application data: $TERVAN_USER_APPDATA, else $XDG_CONFIG_HOME, else ~/.config
//
// A folder that cannot be resolved (no absolute value anywhere, or one that names the
// file-system root) gives the empty text, so callers never build paths at the root.

// The client data folder's name in the common application-data folder.
inline constexpr const char* ClientDataFolderName = "vedavizavudi";

// Shell special-folder numbers the program asks for.
inline constexpr int CSIDL_APPDATA = 26;
inline constexpr int CSIDL_COMMON_APPDATA = 35;

QString CommonAppDataDir();
QString UserAppDataDir();

// CSIDL_APPDATA and CSIDL_COMMON_APPDATA as above; every other number gives empty.
QString SpecialFolderPath(int csidl);
