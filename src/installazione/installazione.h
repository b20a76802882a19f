#pragma once
// Self-installation for the current user and uninstallation.

#include <filesystem>
#include <optional>
#include <string>

#include "comune/risultato.h"

namespace parvex {

inline constexpr const char* CHIAVE_DISINSTALLAZIONE =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ParvexZN";
inline constexpr const char* NOME_PRODOTTO = "Parvex ZN";
inline constexpr const char* NOME_ESEGUIBILE = "parvex.exe";

// The folder of the Start-menu shortcut (the applications folder elsewhere);
// nullopt when APPDATA (the data folder) is unset or not absolute, and then
// no shortcut is made or removed.
std::optional<std::filesystem::path> percorso_collegamento();

// The installation proper; answers the installed program's full path.
// Errors: "eseguibile_sconosciuto: {}", "cartella_non_creabile: {}",
// "copia_fallita: {}", "registro_non_scrivibile: {}".
Risultato<std::string> installa_nella_cartella(const std::string& lingua);

// Body of the command installa_qui: installs, logs, and when `associa`
// associates ".age" with the installed copy. Answers the install folder.
Risultato<std::string> installa_qui(const std::string& lingua, bool associa);

// Removes shortcut, uninstall entry and settings, and the install folder
// shortly after the program ends. Every step runs whatever the others gave.
void disinstalla();

}  // namespace parvex
