#pragma once
// The archive's manifest as the export writes it: the first tar entry,
// "manifesto.json", pretty-printed JSON with the keys in a fixed order.
// The records are those of the manifest as read: what one side writes the
// other reads back field for field.

#include <string>

#include "comune/json.h"
#include "archivio/manifesto.h"

namespace parvex {

using Junction = JunctionLetta;
using Radice = RadiceLetta;
using Opzioni = OpzioniLette;
using Catena = CatenaLetta;
using VoceIndice = VoceIndiceLetta;
using Coppia = CoppiaTesti;
using Manifesto = ManifestoLetto;

// The written form: "modo" first, then the keys in the order they are read.
Json json_manifesto(const Manifesto& m);
// The bytes of "manifesto.json": the text of json_manifesto indented by two
// blanks, no final line feed.
std::string testo_manifesto(const Manifesto& m);

}  // namespace parvex
