#pragma once
// Reparse-point data buffers (the layout of FSCTL_GET_REPARSE_POINT and
// FSCTL_SET_REPARSE_POINT). Pure code, built on every system, so that the
// parsing of junctions is tested where junctions cannot be made.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "comune/risultato.h"

namespace parvex::piattaforma {

struct DatiReparse {
  std::uint32_t tag = 0;
  std::u16string nome_sostituto;  // SubstituteName, e.g. \??\C:\target
  std::u16string nome_stampa;     // PrintName, e.g. C:\target (may be empty)
};

// Reads a reparse data buffer; refuses a truncated or inconsistent one.
Risultato<DatiReparse> interpreta_reparse(std::span<const std::uint8_t> buffer);

// The target a link names, as a Windows path: the print name when there is
// one, else the substitute name less its "\??\" prefix ("UNC\" becomes "\\").
std::u16string destinazione_reparse(const DatiReparse& dati);

// The buffer of a junction (mount point) to `destinazione`, an absolute
// Windows path such as C:\work\target.
std::vector<std::uint8_t> buffer_junction(const std::u16string& destinazione);

}  // namespace parvex::piattaforma
